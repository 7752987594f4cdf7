// Each layer names its statuses and offers its classes only once it is
// started, by one call; nothing registers itself as an image loads. Each
// test runs in a process of its own, so "before" is the untouched process.
#include <gtest/gtest.h>

#include <string>

#include "client/component_statuses.h"
#include "com/activation.h"
#include "com/apartment.h"
#include "com/com_ref.h"
#include "com/status_text.h"
#include "contracts/filter_interfaces.h"
#include "contracts/graph_status.h"
#include "contracts/zr_crypto_status.h"
#include "graph/filter_graph.h"

namespace {

bool Unnamed(HRESULT hr) { return DescribeStatus(hr).starts_with("Unknown error"); }

template <std::size_t N>
void ExpectEveryTextGiven(const StatusTextEntry (&table)[N]) {
  for (const StatusTextEntry& entry : table) EXPECT_EQ(DescribeStatus(entry.code), entry.text);
}

TEST(Registration, TheComponentsStatusesAreNamedByOneCall) {
  EXPECT_TRUE(Unnamed(QEL_E_WRONG_KEY));
  RegisterComponentStatusTexts();
  ExpectEveryTextGiven(kZRCryptoStatusTexts);
}

TEST(Registration, StartingTheMediaLayerNamesItsStatusesAndOffersTheGraph) {
  ASSERT_EQ(CoInitialize(), S_OK);
  {
    ComRef<IGraphBuilder> graph;
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()),
              REGDB_E_CLASSNOTREG);
    EXPECT_TRUE(Unnamed(VFW_E_CANNOT_RENDER));

    StartMediaLayer();
    ExpectEveryTextGiven(kGraphStatusTexts);
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()),
              S_OK);
  }
  CoUninitialize();
}

}  // namespace
