#pragma once
// Protected copies of the media fixtures and a graph built around the
// component's filter, as the player builds it.
#include <gtest/gtest.h>

#include <string>

#include "com/apartment.h"
#include "com/com_ref.h"
#include "contracts/ZRCryptoTypes.h"
#include "contracts/filter_interfaces.h"
#include "graph/filter_graph.h"
#include "tests/support/temp_folder.h"

namespace qel_test {

inline constexpr const char* kKey = "the fixtures' key";

std::string MediaPath(const std::string& name);
// Encrypts a media fixture with `key` into `folder`; gives the .qel path.
std::string ProtectMedia(const std::string& media_name, const TempFolder& folder, const char* key = kKey);

struct TestGraph {
  ComRef<IGraphBuilder> graph;
  ComRef<IMediaControl> control;
  ComRef<IBaseFilter> filter;
  ComRef<IPin> pin;
};

class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartMediaLayer();
    CoInitialize();
  }
  void TearDown() override { CoUninitialize(); }

  // Encrypts a media fixture into this test's folder; gives the .qel path.
  std::string Protect(const std::string& media_name) { return ProtectMedia(media_name, folder_); }
  // Steps 1 to 9 of opening: graph, filter loaded and keyed, pin, filter added.
  TestGraph Build(const std::string& qel_path, const char* key = kKey);

  TempFolder folder_;
};

}  // namespace qel_test
