// The command line tool, run as a user would run it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/temp_folder.h"

namespace {

using qel_test::PatternBytes;
using qel_test::ReadFile;
using qel_test::TempFolder;
using qel_test::WriteFile;

struct Result {
  int exit_status;
  std::string out, err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class QelTool : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(folder_ / "key", {'s', 'e', 'c', 'r', 'e', 't', '\n'});
    WriteFile(folder_ / "a.mp3", PatternBytes(200000, 1));
    WriteFile(folder_ / "b.avi", PatternBytes(70000, 2));
  }

  // Runs `qel ARGS` in the test folder with `input` on standard input, in a
  // session of its own so that it has no terminal to ask on.
  Result Qel(const std::string& args, const std::string& input = "") {
    WriteFile(folder_ / ".in", std::vector<std::uint8_t>(input.begin(), input.end()));
    const std::string command =
        "cd '" + folder_.path().string() + "' && setsid -w '" + QEL_TOOL + "' " + args + " < .in > .out 2> .err";
    const int raw = std::system(command.c_str());
    return {WEXITSTATUS(raw), Slurp(folder_ / ".out"), Slurp(folder_ / ".err")};
  }

  TempFolder folder_;
};

TEST_F(QelTool, EncryptThenDecryptRoundTrips) {
  ASSERT_EQ(Qel("encrypt --key-file key a.mp3 b.avi").exit_status, 0);
  std::filesystem::rename(folder_ / "a.mp3", folder_ / "a.orig");
  std::filesystem::rename(folder_ / "b.avi", folder_ / "b.orig");
  const Result result = Qel("decrypt --key-stdin a.mp3.qel b.avi.qel", "secret\n");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(ReadFile(folder_ / "a.mp3"), ReadFile(folder_ / "a.orig"));
  EXPECT_EQ(ReadFile(folder_ / "b.avi"), ReadFile(folder_ / "b.orig"));
  EXPECT_EQ(result.err, "") << "no progress bar when standard error is not a terminal";
}

TEST_F(QelTool, VerifyAndInfo) {
  ASSERT_EQ(Qel("encrypt --key-file key a.mp3").exit_status, 0);
  const Result verified = Qel("verify --key-file key a.mp3.qel");
  EXPECT_EQ(verified.exit_status, 0);
  EXPECT_EQ(verified.out, "a.mp3.qel: OK, 200000 bytes\n");
  const Result info = Qel("info a.mp3.qel");
  EXPECT_EQ(info.exit_status, 0);
  EXPECT_NE(info.out.find("ChaCha20-Poly1305"), std::string::npos);
  EXPECT_NE(info.out.find("plain length     200000 bytes"), std::string::npos);

  auto damaged = ReadFile(folder_ / "a.mp3.qel");
  damaged[100000] ^= 4;
  WriteFile(folder_ / "damaged.qel", damaged);
  const Result bad = Qel("verify --key-file key damaged.qel");
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_NE(bad.err.find("damaged.qel: The protected media file is damaged"), std::string::npos) << bad.err;
}

TEST_F(QelTool, AFailedFileIsNamedAndTheOthersStillDone) {
  const Result result = Qel("encrypt --key-file key missing.mp3 a.mp3");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "qel: missing.mp3: The system cannot find the file specified.\n");
  EXPECT_TRUE(std::filesystem::exists(folder_ / "a.mp3.qel"));
}

TEST_F(QelTool, RefusesWhatWouldLoseData) {
  ASSERT_EQ(Qel("encrypt --key-file key a.mp3").exit_status, 0);
  const auto first = ReadFile(folder_ / "a.mp3.qel");
  const Result again = Qel("encrypt --key-file key a.mp3");
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_EQ(again.err, "qel: a.mp3: a.mp3.qel exists already; --force replaces it\n");
  EXPECT_EQ(ReadFile(folder_ / "a.mp3.qel"), first);
  EXPECT_EQ(Qel("encrypt --force --key-file key a.mp3").exit_status, 0);

  const Result wrong_name = Qel("decrypt --key-file key b.avi");
  EXPECT_EQ(wrong_name.exit_status, 1);
  EXPECT_EQ(wrong_name.err, "qel: b.avi: the name does not end in .qel\n");

  const Result wrong_key = Qel("decrypt --force --key-stdin a.mp3.qel", "not it\n");
  EXPECT_EQ(wrong_key.exit_status, 1);
  EXPECT_EQ(ReadFile(folder_ / "a.mp3"), PatternBytes(200000, 1)) << "a failed decrypt changed the target";
}

TEST_F(QelTool, BadUsageExitsWithTwo) {
  for (const char* args :
       {"", "shred a.mp3", "encrypt", "encrypt --key-file key --key-stdin a.mp3", "info", "info a b",
        "info --key-file key a.mp3.qel", "encrypt --key secret a.mp3", "encrypt --key-file missing-key a.mp3"}) {
    EXPECT_EQ(Qel(args).exit_status, 2) << args;
  }
  EXPECT_FALSE(std::filesystem::exists(folder_ / "a.mp3.qel"));
}

TEST_F(QelTool, AskingForTheKeyNeedsATerminal) {
  const Result result = Qel("encrypt a.mp3");
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_NE(result.err.find("no terminal"), std::string::npos);
}

}  // namespace
