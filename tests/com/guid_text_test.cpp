#include <gtest/gtest.h>

#include "com/guid.h"
#include "com/ole_error.h"
#include "com/text.h"

namespace {

TEST(Guid, ParsesAndPrintsBracedUpperCase) {
  const auto g = GUID::Parse("{96251570-0cef-4688-b3f7-aa55da2b5578}");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Data1, 0x96251570u);
  EXPECT_EQ(g->Data2, 0x0CEF);
  EXPECT_EQ(g->Data4[0], 0xB3);
  EXPECT_EQ(g->Data4[7], 0x78);
  EXPECT_EQ(g->ToString(), "{96251570-0CEF-4688-B3F7-AA55DA2B5578}");
  EXPECT_EQ(GUID::Parse("139B6F0F-75DB-43A2-802C-B9EA5101AF42")->ToString(), "{139B6F0F-75DB-43A2-802C-B9EA5101AF42}");
}

TEST(Guid, RejectsMalformedText) {
  for (const char* text : {"", "{}", "96251570-0CEF-4688-B3F7-AA55DA2B557", "{96251570-0CEF-4688-B3F7-AA55DA2B5578",
                           "96251570x0CEF-4688-B3F7-AA55DA2B5578", "9625157G-0CEF-4688-B3F7-AA55DA2B5578",
                           "{96251570-0CEF-4688-B3F7-AA55DA2B5578}x"}) {
    EXPECT_FALSE(GUID::Parse(text)) << text;
  }
}

// Every 8-bit name comes back byte for byte, also one that is not UTF-8
// (a Latin-1 name), so any file that can be encrypted can be played.
TEST(Text, PathsAndKeysPassThroughUnchanged) {
  for (const std::string text :
       {"plain", "with space/and (brackets)", "Grüße/Ünïcödé ßtraße.avi", "日本語のファイル.mp3", "emoji 🎬 clip.qel",
        "", "caf\xE9.avi", "\xC3\x28", "\xF0\x9F\x8E", "\xED\xA0\x80 surrogate", "\xC0\xAF overlong", "\xFF"}) {
    EXPECT_EQ(Utf8FromWide(WideFromUtf8(text)), text);
  }
  EXPECT_EQ(WideFromUtf8("🎬").size(), 2u);              // a surrogate pair
  EXPECT_EQ(WideFromUtf8("caf\xE9"), u"caf\xDCE9");     // a byte that is not UTF-8: a lone surrogate
  EXPECT_EQ(Utf8FromWide(u"\xD800 x"), "\uFFFD x");      // other lone surrogates have no bytes of their own
}

TEST(OleError, CarriesTheStatusAndItsText) {
  try {
    OleCheck(REGDB_E_CLASSNOTREG);
    FAIL() << "no exception";
  } catch (const EOleError& e) {
    EXPECT_EQ(e.ErrorCode, REGDB_E_CLASSNOTREG);
    EXPECT_STREQ(e.what(), "Class not registered.");
  }
  EXPECT_EQ(OleCheck(S_FALSE), S_FALSE);
  EXPECT_EQ(StatusHex(REGDB_E_CLASSNOTREG), "80040154");
}

}  // namespace
