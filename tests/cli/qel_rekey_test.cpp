// qel rekey: other keys and recipients for a protected file, its payload's
// bytes as they were, and never a file that nothing opens.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "tests/cli/run_qel.h"
#include "tests/support/temp_folder.h"

// The spawned tool gets this process's environment, including the XDG_CONFIG_HOME that Start has
// just set.
extern char** environ;

namespace {

using qel_test::PatternBytes;
using qel_test::ReadFile;
using qel_test::Result;
using qel_test::RunQel;
using qel_test::TempFolder;
using qel_test::WriteFile;

// With the four 16-byte tags this makes 200000 + 64 = 200064 payload bytes, which Tail compares at
// the end of the file while the header before them may change length.
constexpr std::size_t kPlainLength = 200000;
// Four chunks, each with its tag.
constexpr std::size_t kPayloadLength = kPlainLength + 4 * 16;

// Builds the byte vector that WriteFile takes from plain text.
std::vector<std::uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

// Returns the last `length` bytes, or the whole vector when it is shorter. For a 10-byte vector
// and 200064, all 10 bytes come back, and the min keeps the start iterator from going before
// begin().
std::vector<std::uint8_t> Tail(const std::vector<std::uint8_t>& bytes, std::size_t length) {
  return {bytes.end() - static_cast<long>(std::min(length, bytes.size())), bytes.end()};
}

// Users, each with a config folder of their own: "owner" and "second" hold
// an identity, "nobody" none; no keyring, so the stores are files.
class QelRekey : public ::testing::Test {
 protected:
  // Each key file holds its own name and a newline, so the file "old" holds "old\n", the same text
  // one case feeds through --key-stdin. Unsetting the session bus address is what leaves the
  // stores as files.
  void SetUp() override {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    for (const char* key : {"old", "new", "other"}) WriteFile(folder_ / key, Text(std::string(key) + "\n"));
    // The 200000-byte plain file that every encrypt in the table protects.
    WriteFile(folder_ / "a.mp3", PatternBytes(kPlainLength, 1));
    for (const char* user : {"owner", "second"}) {
      // keygen runs with XDG_CONFIG_HOME pointing at that user's folder, so the identity lands
      // there. A failed ASSERT here stops the test before any case runs.
      const Result made = As(user, std::string("keygen ") + user);
      ASSERT_EQ(made.exit_status, 0) << made.err;
      // The recipient is the first line of keygen's standard output. With no newline, find gives
      // npos and substr keeps the whole output.
      recipient_[user] = made.out.substr(0, made.out.find('\n'));
    }
  }
  // As sets XDG_CONFIG_HOME in this process and never restores it, so it is cleared once the test
  // ends.
  void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

  // The variable stays set after the call returns, so each run sees the config folder of whichever
  // user was named last.
  Result As(const std::string& user, const std::string& args, const std::string& input = "") {
    ::setenv("XDG_CONFIG_HOME", (folder_ / user).c_str(), 1);
    return RunQel(folder_, args, input);
  }
  // Whether `way` opens the file: a key file as nobody, or a user's identity.
  bool Opens(const std::string& way, const std::string& file) {
    // A way starting with "key:" names a key file, so "key:new" runs "verify -k new FILE" as
    // nobody. Any other way is a user whose stored identity verify must use.
    return way.rfind("key:", 0) == 0 ? As("nobody", "verify -k " + way.substr(4) + " " + file).exit_status == 0
                                     : As(way, "verify " + file).exit_status == 0;
  }
  // Returns the single character 17 places after "format version", past the 14 letters and three
  // more, or "" when info prints no such line. A version of two digits would be cut to its first.
  std::string Version(const std::string& file) {
    const std::string out = As("nobody", "info " + file).out;
    const std::size_t at = out.find("format version");
    return at == std::string::npos ? "" : out.substr(at + 17, 1);
  }
  // "{owner}" in `args` stands for the owner's recipient, "{second}" for the other's.
  std::string WithRecipients(std::string args) {
    // The map is sorted, so "owner" is replaced before "second". Marks for users with no entry
    // stay as they are.
    for (const auto& [user, recipient] : recipient_) {
      const std::string mark = "{" + user + "}";
      // Every occurrence is replaced, so a mark used twice in one command gets the recipient both
      // times.
      for (std::size_t at; (at = args.find(mark)) != std::string::npos;) args.replace(at, mark.size(), recipient);
    }
    return args;
  }

  // Every file in a test lives here, and Names() lists it to catch leftovers.
  TempFolder folder_;
  // Filled in SetUp and keyed by user name, so only "owner" and "second" have entries.
  std::map<std::string, std::string> recipient_;
};

TEST_F(QelRekey, ChangesWhatOpensAFileAndNothingElse) {
  // Path to a version 1 file, used when a case's made_by is "v1".
  const std::string v1 = QEL_FORMAT_FIXTURES "/qel-v1/good_one_byte.qel";
  struct Case {
    std::string made_by;  // how a.mp3.qel is made, as nobody; "v1" copies a version 1 file
    std::string user, args, input;
    // 0 for success, 1 when the file or the key refuses the rekey, and 2 for misuse of the
    // options, as the cases use them.
    int exit_status;
    std::string err;  // the start of standard error; "" for nothing
    // Ways in the form Opens takes, checked after the rekey has run or failed.
    std::vector<std::string> opens, refused;
    std::string version;  // after; for a failed rekey the file is as it was
  } cases[] = {
      {"encrypt -k old a.mp3",
       "nobody",
       "rekey -k old --new-key-file new a.mp3.qel",
       "",
       0,
       "",
       {"key:new"},
       {"key:old"},
       "2"},
      {"encrypt -k old a.mp3",
       "nobody",
       "rekey --key-stdin --new-key-file=new a.mp3.qel",
       "old\n",
       0,
       "",
       {"key:new"},
       {"key:old"},
       "2"},
      {"encrypt -k old a.mp3",
       "nobody",
       "rekey -k old -r {owner} a.mp3.qel",
       "",
       0,
       "",
       {"key:old", "owner"},
       {"second"},
       "3"},
      {"encrypt -k old a.mp3",
       "nobody",
       "rekey -k old -r {owner} --remove-key a.mp3.qel",
       "",
       0,
       "",
       {"owner"},
       {"key:old"},
       "3"},
      {"encrypt -k old -r {owner} a.mp3",
       "nobody",
       "rekey -k old --remove-recipient {owner} a.mp3.qel",
       "",
       0,
       "",
       {"key:old"},
       {"owner"},
       "3"},
      {"encrypt -k old -r {owner} a.mp3",
       "owner",
       "rekey --remove-key -r {second} a.mp3.qel",
       "",
       0,
       "",
       {"owner", "second"},
       {"key:old"},
       "3"},
      {"encrypt -k old -r {owner} a.mp3",
       "owner",
       "rekey --new-key-file new a.mp3.qel",
       "",
       0,
       "",
       {"key:new", "owner"},
       {"key:old"},
       "3"},
      {"encrypt -r {owner} a.mp3",
       "owner",
       "rekey --new-key-file new --remove-recipient {owner} a.mp3.qel",
       "",
       0,
       "",
       {"key:new"},
       {"owner"},
       "3"},
      {"encrypt -k old a.mp3",
       "nobody",
       "rekey -k other --new-key-file new a.mp3.qel",
       "",
       1,
       "qel: a.mp3.qel: The key does not open",
       {"key:old"},
       {"key:new", "key:other"},
       "2"},
      {"encrypt -k old -r {owner} a.mp3",
       "second",
       "rekey -k other --new-key-file new a.mp3.qel",
       "",
       1,
       "qel: a.mp3.qel: The key does not open",
       {"key:old", "owner"},
       {"key:new"},
       "3"},
      {"encrypt -k old a.mp3",
       "nobody",
       "rekey -k old --remove-key a.mp3.qel",
       "",
       1,
       "qel: a.mp3.qel: That would leave nothing that opens",
       {"key:old"},
       {},
       "2"},
      {"encrypt -r {owner} a.mp3",
       "owner",
       "rekey --remove-recipient {owner} a.mp3.qel",
       "",
       1,
       "qel: a.mp3.qel: That would leave nothing that opens",
       {"owner"},
       {},
       "3"},
      {"encrypt -k old -r {owner} a.mp3",
       "nobody",
       "rekey -k old --remove-key --remove-recipient {owner} a.mp3.qel",
       "",
       1,
       "qel: a.mp3.qel: That would leave nothing that opens",
       {"key:old", "owner"},
       {},
       "3"},
      {"encrypt -k old a.mp3",
       "nobody",
       "rekey -k old --remove-recipient {second} a.mp3.qel",
       "",
       1,
       "qel: a.mp3.qel: The protected media file is not for that recipient",
       {"key:old"},
       {"second"},
       "2"},
      {"v1",
       "nobody",
       "rekey -k old --new-key-file new a.mp3.qel",
       "",
       1,
       "qel: a.mp3.qel: A version 1 protected media file cannot be given new keys: decrypt it, then encrypt it "
       "again.\n",
       {},
       {"key:new"},
       "1"},
      {"encrypt -k old a.mp3",
       "nobody",
       "rekey -k old --new-key-file new -o b.qel a.mp3.qel",
       "",
       2,
       "qel: rekey replaces each file itself; -o and --force are not for it\n",
       {"key:old"},
       {"key:new"},
       "2"},
      {"encrypt -k old a.mp3",
       "nobody",
       "rekey -k old --new-key-file new --remove-key a.mp3.qel",
       "",
       2,
       "qel: --new-key-file and --remove-key exclude each other",
       {"key:old"},
       {},
       "2"},
      {"encrypt -k old a.mp3",
       "nobody",
       "decrypt -k old --remove-key a.mp3.qel",
       "",
       2,
       "qel: --new-key-file, --remove-key and --remove-recipient are for rekey",
       {"key:old"},
       {},
       "2"},
      {"encrypt -k old a.mp3",
       "nobody",
       "rekey -k old a.mp3.qel",
       "",
       1,
       "qel: no terminal to ask for the new key; use --new-key-file\n",
       {"key:old"},
       {},
       "2"},
  };
  for (const Case& c : cases) {
    const std::string args = WithRecipients(c.args);
    // copy_file with no options fails if its target exists, and each case must start from a fresh
    // file.
    std::filesystem::remove(folder_ / "a.mp3.qel");
    if (c.made_by == "v1") {
      std::filesystem::copy_file(v1, folder_ / "a.mp3.qel");
    } else {
      // Made as nobody, so only a "-r {owner}" in made_by gives the owner a way in.
      ASSERT_EQ(As("nobody", WithRecipients(c.made_by)).exit_status, 0) << c.made_by;
    }
    // The bytes and the folder listing from before the run are the baseline for the checks below.
    const auto before = ReadFile(folder_ / "a.mp3.qel");
    const auto names = folder_.Names();

    const Result result = As(c.user, args, c.input);
    EXPECT_EQ(result.exit_status, c.exit_status) << args << ": " << result.err;
    // Only the start is compared, because some messages go on past the expected text; substr copes
    // with output shorter than expected.
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err) << args;
    // An empty expectation means nothing at all may appear on standard error.
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "") << args;
    }
    const auto after = ReadFile(folder_ / "a.mp3.qel");
    // A refusal must leave every byte alone. A success may rewrite the header but must keep the
    // last 200064 bytes.
    if (c.exit_status != 0) {
      EXPECT_EQ(after, before) << args << ": a refused rekey changed the file";
    } else {
      EXPECT_EQ(Tail(after, kPayloadLength), Tail(before, kPayloadLength)) << args << ": the payload changed";
    }
    EXPECT_EQ(folder_.Names(), names) << args << ": a file was left beside it";
    // In these cases, adding or keeping a recipient gives version 3, while key-only files stay at
    // 2.
    EXPECT_EQ(Version("a.mp3.qel"), c.version) << args;
    for (const std::string& way : c.opens) EXPECT_TRUE(Opens(way, "a.mp3.qel")) << args << ": " << way;
    for (const std::string& way : c.refused) EXPECT_FALSE(Opens(way, "a.mp3.qel")) << args << ": " << way;
  }
}

// After a rekey, info names the file's ways in as they now are.
TEST_F(QelRekey, InfoShowsTheNewStanzas) {
  // One key-text stanza and two recipients, checked one by one in info's output.
  ASSERT_EQ(As("nobody", "encrypt -k old a.mp3").exit_status, 0);
  ASSERT_EQ(As("nobody", WithRecipients("rekey -k old -r {owner} -r {second} a.mp3.qel")).exit_status, 0);
  const std::string added = As("nobody", "info a.mp3.qel").out;
  EXPECT_NE(added.find("opens with       a key text"), std::string::npos) << added;
  EXPECT_NE(added.find("recipient " + recipient_["owner"]), std::string::npos) << added;
  EXPECT_NE(added.find("recipient " + recipient_["second"]), std::string::npos) << added;

  // Running as the owner opens the file by identity, so no key is given while the key text and the
  // second recipient are removed.
  ASSERT_EQ(As("owner", WithRecipients("rekey --remove-key --remove-recipient {second} a.mp3.qel")).exit_status, 0);
  const std::string removed = As("nobody", "info a.mp3.qel").out;
  // No "key text" anywhere, not just on the "opens with" line.
  EXPECT_EQ(removed.find("key text"), std::string::npos) << removed;
  EXPECT_EQ(removed.find(recipient_["second"]), std::string::npos) << removed;
  EXPECT_NE(removed.find("recipient " + recipient_["owner"]), std::string::npos) << removed;
}

// The file keeps its permission bits, whatever the umask; a link is refused,
// since the rename would replace the link and leave the file it names as
// the old keys open it.
TEST_F(QelRekey, KeepsTheModeAndRefusesALink) {
  ASSERT_EQ(As("nobody", "encrypt -k old a.mp3").exit_status, 0);
  // The mode is set after encrypt, so the rekey has to carry 0640 over to the replacing file.
  std::filesystem::permissions(folder_ / "a.mp3.qel", std::filesystem::perms(0640));
  ASSERT_EQ(As("nobody", "rekey -k old --new-key-file new a.mp3.qel").exit_status, 0);
  EXPECT_EQ(std::filesystem::status(folder_ / "a.mp3.qel").permissions(), std::filesystem::perms(0640));

  // The relative target resolves inside the folder, next to the link.
  std::filesystem::create_symlink("a.mp3.qel", folder_ / "link.qel");
  const auto before = ReadFile(folder_ / "a.mp3.qel");
  const Result refused = As("nobody", "rekey -k new --new-key-file other link.qel");
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err, "qel: link.qel: a symbolic link; rekey the file it names\n");
  // Both the link and the file it names must survive the refusal untouched.
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "link.qel"));
  EXPECT_EQ(ReadFile(folder_ / "a.mp3.qel"), before);
}

// A rekey killed at any point leaves a file that the old ways or the new
// ones open, whole. The kill points are spread over one rekey's run; the
// header changes length, so the payload cannot stay where it was.
class QelRekeyKilled : public QelRekey {
 protected:
  // Starts `qel ARGS` in the folder as `user`, without a shell between, so
  // that the kill reaches the tool itself.
  pid_t Start(const std::string& user, const std::vector<std::string>& args) {
    ::setenv("XDG_CONFIG_HOME", (folder_ / user).c_str(), 1);
    // The tool path becomes argv[0], followed by the caller's arguments.
    std::vector<std::string> argv{QEL_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    // data() gives the non-const char* posix_spawn needs. The pointers stay valid while argv
    // lives, which covers the spawn.
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child starts in the folder, so relative names such as big.qel resolve there.
    posix_spawn_file_actions_addchdir_np(&actions, folder_.path().c_str());
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, QEL_TOOL, &actions, nullptr, pointers.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  // Returns the raw wait status. 0 means a normal exit with status 0; a killed child gives
  // something else.
  static int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }
};

TEST_F(QelRekeyKilled, LeavesTheOldFileOrTheNew) {
  // 64 << 20 is 67108864 bytes, so a rekey runs long enough to be cut at many points.
  WriteFile(folder_ / "big.mp4", PatternBytes(64 << 20, 7));
  ASSERT_EQ(As("nobody", WithRecipients("encrypt -k old -r {owner} big.mp4")).exit_status, 0);
  // big.orig stays as it was encrypted, and each run works on a fresh copy named big.qel.
  std::filesystem::rename(folder_ / "big.mp4.qel", folder_ / "big.orig");
  // Opened by the owner's identity, for the second user instead and with a
  // new key text; the key-text rekey pays two derivations, the other none.
  const std::vector<std::vector<std::string>> rekeys = {
      {"rekey", "--remove-recipient", recipient_["owner"], "-r", recipient_["second"], "--remove-key", "big.qel"},
      {"rekey", "--new-key-file", "new", "--remove-recipient", recipient_["owner"], "big.qel"},
  };
  // Indexed alongside rekeys. Both rekeys remove the owner and add one new way, so a whole file
  // opens by exactly one of the two.
  const std::vector<std::string> old_ways = {"owner", "owner"}, new_ways = {"second", "key:new"};

  // Each rekey runs once unkilled to time it, and the check that its new way opens shows the timed
  // run did its work.
  std::vector<std::chrono::steady_clock::duration> run(rekeys.size());
  for (std::size_t i = 0; i < rekeys.size(); ++i) {
    std::filesystem::copy_file(folder_ / "big.orig", folder_ / "big.qel",
                               std::filesystem::copy_options::overwrite_existing);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Wait(Start("owner", rekeys[i])), 0) << i;
    run[i] = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(Opens(new_ways[i], "big.qel")) << i;
  }

  // A fixed seed makes the kill points repeat from run to run.
  std::mt19937 random(20261217);
  for (int round = 0; round < 20; ++round) {
    // Rounds alternate between the two rekeys, ten each.
    const std::size_t i = round % rekeys.size();
    std::filesystem::copy_file(folder_ / "big.orig", folder_ / "big.qel",
                               std::filesystem::copy_options::overwrite_existing);
    // Ticks from 0 to 110% of the timed run; a 2-second rekey is killed somewhere in 0 to 2.2
    // seconds. A late point may find the child already exited, but it stays unreaped until Wait,
    // so the kill reaches no other process and the new way must open.
    const auto kill_after = std::uniform_int_distribution<std::int64_t>(0, run[i].count() * 11 / 10)(random);
    const pid_t pid = Start("owner", rekeys[i]);
    // The duration is built straight from steady_clock ticks, the unit run[i] was measured in.
    std::this_thread::sleep_for(std::chrono::steady_clock::duration(kill_after));  // the kill point, not a wait
    ::kill(pid, SIGKILL);
    // Reaps the child, so the file checks below see its last write.
    Wait(pid);
    const bool old_opens = Opens(old_ways[i], "big.qel"), new_opens = Opens(new_ways[i], "big.qel");
    // Unequal means exactly one opens. A file opened by neither, or by both, fails the round.
    EXPECT_NE(old_opens, new_opens) << "round " << round << ", killed after " << kill_after << " ticks";
  }
}

}  // namespace
