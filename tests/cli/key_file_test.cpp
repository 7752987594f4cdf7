// The key-file reader the tool and qelsrc share: a key file's bytes are the
// key, NUL bytes too, less exactly one trailing line break.
#include "client/key_file.h"

#include <gtest/gtest.h>

#include <string_view>

#include "tests/support/temp_folder.h"

namespace {

using namespace std::string_view_literals;
using qel_test::TempFolder;
using qel_test::WriteFile;

// Each case writes its content as the key file and expects that key, or nullopt for no key, with
// error 0 either way. Only one final "\n" or "\r\n" is dropped, so "secret\n\n" keeps one line
// break and a lone "\r" stays.
TEST(KeyFile, ItsBytesAreTheKey) {
  struct Case {
    const char* what;
    std::string_view content;
    std::optional<std::string_view> key;
    int error;
  } cases[] = {
      {"a line", "secret\n"sv, "secret"sv, 0},
      {"a CRLF line", "secret\r\n"sv, "secret"sv, 0},
      {"no line break", "secret"sv, "secret"sv, 0},
      {"two line breaks", "secret\n\n"sv, "secret\n"sv, 0},
      {"a CR alone", "secret\r"sv, "secret\r"sv, 0},
      {"spaces", " secret \n"sv, " secret "sv, 0},
      {"a NUL inside", "ab\0cd\n"sv, "ab\0cd"sv, 0},
      {"a NUL alone", "\0"sv, "\0"sv, 0},
      {"nothing", ""sv, std::nullopt, 0},
      {"a line break alone", "\n"sv, std::nullopt, 0},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    WriteFile(folder / "key", std::vector<std::uint8_t>(c.content.begin(), c.content.end()));
    // Starts at -1 so the check shows that ReadKeyFile set 0 itself, and did not just leave the
    // value as it was.
    int error = -1;
    const auto key = ReadKeyFile(folder / "key", error);
    EXPECT_EQ(key, c.key) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

// Exactly kMaxKeyFileSize bytes is accepted and one more is refused with EFBIG. /dev/zero, which
// never ends, must be refused the same way, and a missing file gives ENOENT.
TEST(KeyFile, HoldsAtMost64KiB) {
  TempFolder folder;
  int error = 0;
  WriteFile(folder / "longest", std::vector<std::uint8_t>(kMaxKeyFileSize, 'k'));
  EXPECT_EQ(ReadKeyFile(folder / "longest", error)->size(), kMaxKeyFileSize);
  WriteFile(folder / "too-long", std::vector<std::uint8_t>(kMaxKeyFileSize + 1, 'k'));
  EXPECT_EQ(ReadKeyFile(folder / "too-long", error), std::nullopt);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(ReadKeyFile("/dev/zero", error), std::nullopt);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(ReadKeyFile(folder / "missing", error), std::nullopt);
  EXPECT_EQ(error, ENOENT);
}

TEST(KeyFile, WipingOverwritesTheKeysBytes) {
  std::string key(100, 'k');
  const char* bytes = key.data();
  WipeKey(key);
  EXPECT_TRUE(key.empty());
  // The pointer check must pass before the old bytes are read through `bytes`; otherwise the zero
  // check below would look at memory the string no longer holds.
  ASSERT_EQ(key.data(), bytes) << "the buffer was given back unwiped";
  EXPECT_EQ(std::string_view(bytes, 100), std::string(100, '\0'));
}

}  // namespace
