/*
 * Checks that status codes from the graph layer, the protected-file component, COM and Win32 all
 * map to registered texts. Both text lookups and the exception raised for a failed call give the
 * same wording, and an unregistered code gets a generic fallback. It also checks how the C-style
 * text call cuts its text to fit small buffers, and that DSCheck passes success codes through but
 * throws for failures with the code appended in upper-case hex.
 */
#include "graph/error_text.h"

#include <gtest/gtest.h>

#include <cstring>

#include "com/hresult.h"
#include "com/ole_error.h"
#include "com/status_text.h"
#include "contracts/graph_status.h"
#include "contracts/zr_crypto_status.h"
#include "graph/directshow_error.h"

namespace {

// One registry serves the graph layer's texts, the runtime's exceptions and
// the tools, with one fallback for a code nobody registered.
TEST(ErrorText, EveryStatusOfTheSystemHasItsOwnText) {
  const HRESULT statuses[] = {VFW_E_CANNOT_RENDER,  VFW_S_PARTIAL_RENDER, VFW_E_NOT_IN_GRAPH,
                              VFW_E_DUPLICATE_NAME, VFW_E_NOT_FOUND,      QEL_E_STREAM_FAILED,
                              REGDB_E_CLASSNOTREG,  E_NOINTERFACE,        QEL_E_WRONG_KEY,
                              QEL_E_CORRUPT,        QEL_E_NOT_PROTECTED,  HResultFromWin32(ERROR_FILE_NOT_FOUND)};
  for (const HRESULT hr : statuses) {
    char text[256];
    AMGetErrorTextA(hr, text, sizeof text);
    // Streaming StatusHex(hr) into the failure message names the code whose text is missing.
    EXPECT_EQ(std::string(text).find("Unknown error"), std::string::npos) << StatusHex(hr);
    EXPECT_EQ(text, DescribeStatus(hr));
  }
  // An unregistered code falls back to a message that carries the code itself in eight upper-case
  // hex digits.
  EXPECT_EQ(DescribeStatus(MakeStatus(0x8BADF00D)), "Unknown error 0x8BADF00D.");
  try {
    OleCheck(QEL_E_WRONG_KEY);
    FAIL();
  } catch (const EOleError& e) {
    EXPECT_EQ(e.what(), DescribeStatus(QEL_E_WRONG_KEY));
  }
}

TEST(ErrorText, IsCutToFitAndTerminated) {
  char buffer[8];
  // Filling the buffer with 'x' first means a missing terminator would show as extra characters in
  // the string comparisons below.
  std::memset(buffer, 'x', sizeof buffer);
  // With 8 bytes, 7 characters fit before the terminator, so "Class not registered." is cut to
  // "Class n" and the count returned is 7.
  EXPECT_EQ(AMGetErrorTextA(REGDB_E_CLASSNOTREG, buffer, sizeof buffer), 7u);
  EXPECT_STREQ(buffer, "Class n");
  // A one-byte buffer holds only the terminator, which gives an empty string and a count of 0.
  EXPECT_EQ(AMGetErrorTextA(REGDB_E_CLASSNOTREG, buffer, 1), 0u);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(AMGetErrorTextA(REGDB_E_CLASSNOTREG, buffer, 0), 0u);
}

TEST(DSCheck, RaisesWithTextAndUpperCaseCode) {
  // Success codes, S_FALSE and the partial-render status included, come back unchanged instead of
  // throwing.
  EXPECT_EQ(DSCheck(S_FALSE), S_FALSE);
  EXPECT_EQ(DSCheck(VFW_S_PARTIAL_RENDER), VFW_S_PARTIAL_RENDER);
  try {
    DSCheck(REGDB_E_CLASSNOTREG);
    FAIL();
  } catch (const EDirectShowException& e) {
    // The message is the registered text followed by the code in parentheses, written as '$' and
    // eight hex digits.
    EXPECT_STREQ(e.what(), "Class not registered. ($80040154).");
    EXPECT_EQ(e.ErrorCode, REGDB_E_CLASSNOTREG);
  }
  try {
    DSCheck(VFW_E_CANNOT_RENDER);
    FAIL();
  } catch (const EDirectShowException& e) {
    EXPECT_STREQ(e.what(), "No combination of filters could be found to render the stream. ($80040218).");
  }
  try {
    DSCheck(QEL_E_WRONG_KEY);  // a code with hex letters: they must print upper-case
    FAIL();
  } catch (const EDirectShowException& e) {
    EXPECT_NE(std::string(e.what()).find("($8004A003)"), std::string::npos) << e.what();
  }
}

}  // namespace
