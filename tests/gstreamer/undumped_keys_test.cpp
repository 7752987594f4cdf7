// The copies of keys the plugin keeps in any GStreamer program are on pages
// a core dump leaves out: the kernel marks them "dd" in /proc/self/smaps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "client/key_store.h"
#include "com/undumped_memory.h"
#include "component/master_keys.h"

namespace {

// The flags of the mapping that holds all of [start, start + size), or "" if
// no one mapping does.
std::string MappingFlags(const void* start, std::size_t size) {
  const auto first = reinterpret_cast<std::uintptr_t>(start);
  std::ifstream smaps("/proc/self/smaps");
  bool holds = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (fields >> std::hex >> from >> dash >> to && dash == '-' && line.find(':') > line.find(' ')) {
      holds = from <= first && first + size <= to;
    } else if (holds && line.starts_with("VmFlags:")) {
      return line;
    }
  }
  return {};
}

TEST(UndumpedKeys, AreOnPagesACoreDumpLeavesOut) {
  const StoredKey stored("label", "a stored key");
  qel::MasterKeys masters;
  const qel::KdfParams quick{10, 8, 1};
  const auto master = masters.ForReading("a key", qel::Salt{}, quick);
  ASSERT_NE(master, nullptr);
  const UndumpedText kept(64 * 1024, 'k');
  const struct {
    const char* what;
    const void* start;
    std::size_t size;
  } cases[] = {
      {"a stored key as read", stored.key.data(), stored.key.size()},
      {"a master key", master->bytes.data(), master->bytes.size()},
      {"a kept key text of 64 KiB", kept.data(), kept.size()},
  };
  for (const auto& c : cases) {
    const std::string flags = MappingFlags(c.start, c.size);
    EXPECT_NE(flags, "") << c.what;
    EXPECT_NE((flags + " ").find(" dd "), std::string::npos) << c.what << ": " << flags;
  }
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(stored.key.data()) % page, 0u) << "a page of its own";
}

}  // namespace
