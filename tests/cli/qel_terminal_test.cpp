// The tool on a terminal: it asks for the key without echo (twice when
// encrypting), never writes plain media there, and on Ctrl-C, SIGTERM,
// SIGHUP or SIGQUIT exits with 128 + the signal, leaves the folder as it was and gives the
// terminal back as it found it. Its secrets never reach a core dump.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using qel_test::PatternBytes;
using qel_test::TempFolder;
using qel_test::WriteFile;

// Starts `qel ARGS` in `folder`, in a session of its own, on `terminal`
// when one is given.
pid_t StartQel(const TempFolder& folder, const std::vector<std::string>& args, int terminal = -1) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  ::setsid();
  if (terminal >= 0) {
    ::ioctl(terminal, TIOCSCTTY, 0);
    for (int fd : {0, 1, 2}) ::dup2(terminal, fd);
  } else {
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) ::dup2(null, fd);
  }
  if (::chdir(folder.path().c_str()) != 0) ::_exit(99);
  std::vector<char*> argv{const_cast<char*>("qel")};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(QEL_TOOL, argv.data());
  ::_exit(98);
}

// True once `pid` holds a file open in `folder`: its job has begun.
bool WriteHasBegun(pid_t pid, const TempFolder& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
    const auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (target.rfind(folder.path().string() + "/#", 0) == 0 || target.find(".part") != std::string::npos) return true;
  }
  return false;
}

// A wait status as the tests compare it: the exit code, or 1000 + the
// signal that ended the tool.
int Decoded(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status); }

int ExitStatusOf(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return Decoded(status);
}

// As ExitStatusOf, or -1 for a tool still running after `limit`: it waits
// for input it should not want, and is killed.
int ExitStatusWithin(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  return Decoded(status);
}

TEST(QelInterrupt, ASignalMidJobRemovesItsWork) {
  TempFolder folder;
  WriteFile(folder / "key", {'k', '\n'});
  WriteFile(folder / "big.mpg", PatternBytes(256 << 20));
  WriteFile(folder / "small.mp3", PatternBytes(1000));
  const auto before = folder.Names();
  for (const auto& [signal, expected] :
       {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}, std::pair{SIGQUIT, 131}}) {
    // The file after the interrupted one is not started.
    const pid_t child = StartQel(folder, {"encrypt", "--key-file", "key", "big.mpg", "small.mp3"});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!WriteHasBegun(child, folder) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ::kill(child, signal);
    EXPECT_EQ(ExitStatusOf(child), expected) << strsignal(signal);
    EXPECT_EQ(folder.Names(), before) << strsignal(signal);
  }
}

// A pseudo terminal for the tool, read and typed on as a user would.
class Terminal {
 public:
  Terminal() { EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
  ~Terminal() {
    ::close(master_);
    ::close(slave_);
  }
  int slave() const { return slave_; }
  bool echoes() const {
    termios modes{};
    ::tcgetattr(slave_, &modes);
    return modes.c_lflag & ECHO;
  }
  // Reads what the tool shows until `text` has appeared; a tool that never
  // shows it fails the test rather than hanging it.
  void WaitFor(const std::string& text) {
    while (shown_.find(text) == std::string::npos) {
      ASSERT_TRUE(ReadSome(30'000)) << "waiting for \"" << text << "\", shown: " << shown_;
    }
    shown_.erase(0, shown_.find(text) + text.size());
  }
  // What the tool has shown and no WaitFor took.
  std::string Unread() {
    while (ReadSome(0)) {
    }
    return shown_;
  }
  void Type(const std::string& text) { ASSERT_EQ(::write(master_, text.data(), text.size()), ssize_t(text.size())); }

 private:
  bool ReadSome(int timeout_ms) {
    pollfd ready{master_, POLLIN, 0};
    if (::poll(&ready, 1, timeout_ms) != 1) return false;
    char buffer[256];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    shown_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int master_ = -1, slave_ = -1;
  std::string shown_;
};

TEST(QelTerminal, EncryptAsksTwiceAndNothingIsEchoed) {
  struct Case {
    std::string first, second;
    int exit_status;
    bool written;
  } cases[] = {{"secret\n", "secret\n", 0, true}, {"secret\n", "secreet\n", 1, false}};
  for (const Case& c : cases) {
    TempFolder folder;
    WriteFile(folder / "clip.mp3", PatternBytes(1000));
    Terminal terminal;
    const pid_t child = StartQel(folder, {"encrypt", "clip.mp3"}, terminal.slave());
    terminal.WaitFor("Key: ");
    EXPECT_FALSE(terminal.echoes());
    terminal.Type(c.first);
    terminal.WaitFor("Again: ");
    terminal.Type(c.second);
    EXPECT_EQ(ExitStatusOf(child), c.exit_status) << c.second;
    EXPECT_EQ(std::filesystem::exists(folder / "clip.mp3.qel"), c.written) << c.second;
    EXPECT_TRUE(terminal.echoes());
  }
}

// Reading a file needs its key once; storing a key, as encrypting, asks
// twice so that a typing error is caught.
TEST(QelTerminal, TheKeyIsAskedOnceToReadAndTwiceToStore) {
  struct Case {
    std::vector<std::string> args;
    bool asks_again;
  } cases[] = {
      {{"decrypt", "-o", "back.mp3", "clip.mp3.qel"}, false},
      {{"verify", "clip.mp3.qel"}, false},
      {{"key", "add", "music"}, true},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    WriteFile(folder / "clip.mp3", PatternBytes(1000));
    WriteFile(folder / "key", std::vector<std::uint8_t>{'s', 'e', 'c', 'r', 'e', 't', '\n'});
    ASSERT_EQ(ExitStatusOf(StartQel(folder, {"encrypt", "-k", "key", "clip.mp3"})), 0);
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no keyring: the files
    Terminal terminal;
    const pid_t child = StartQel(folder, c.args, terminal.slave());
    terminal.WaitFor("Key: ");
    terminal.Type("secret\n");
    if (c.asks_again) {
      terminal.WaitFor("Again: ");
      terminal.Type("secret\n");
    }
    EXPECT_EQ(ExitStatusWithin(child, 30s), 0) << c.args[0];
    EXPECT_EQ(terminal.Unread().find("Again"), std::string::npos) << c.args[0];
    ::unsetenv("XDG_CONFIG_HOME");
    if (c.asks_again) {
      std::ifstream stored(folder / "config/qel/keys/music", std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "secret\n");
    }
  }
}

TEST(QelTerminal, KeyOnStandardInputIsNotEchoedAndPlainMediaNeverReachesTheTerminal) {
  TempFolder folder;
  WriteFile(folder / "key", {'k', '\n'});
  WriteFile(folder / "clip.mp3", PatternBytes(1000));
  ASSERT_EQ(ExitStatusOf(StartQel(folder, {"encrypt", "-k", "key", "clip.mp3"})), 0);
  Terminal terminal;
  const pid_t verify = StartQel(folder, {"verify", "--key-stdin", "clip.mp3.qel"}, terminal.slave());
  terminal.WaitFor("Key: ");
  EXPECT_FALSE(terminal.echoes());
  terminal.Type("k\n");
  terminal.WaitFor("OK");
  EXPECT_EQ(ExitStatusOf(verify), 0);
  const pid_t decrypt = StartQel(folder, {"decrypt", "-k", "key", "-o", "-", "clip.mp3.qel"}, terminal.slave());
  terminal.WaitFor("standard output is a terminal");
  EXPECT_EQ(ExitStatusOf(decrypt), 1);
}

TEST(QelInterrupt, ASignalAtTheKeyPromptGivesTheTerminalBack) {
  for (const auto& [signal, expected] :
       {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}, std::pair{SIGQUIT, 131}}) {
    TempFolder folder;
    WriteFile(folder / "clip.mp3", PatternBytes(1000));
    Terminal terminal;
    ASSERT_TRUE(terminal.echoes());
    const pid_t child = StartQel(folder, {"encrypt", "clip.mp3"}, terminal.slave());
    terminal.WaitFor("Key: ");
    EXPECT_FALSE(terminal.echoes()) << "the key would be echoed";
    ::kill(child, signal);
    EXPECT_EQ(ExitStatusOf(child), expected) << strsignal(signal);
    EXPECT_TRUE(terminal.echoes()) << strsignal(signal) << ": the terminal was left without echo";
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"clip.mp3"});
  }
}

// Started with core dumps allowed, the tool allows none of itself: a core
// would hold the key.
TEST(QelSecrets, NoCoreDumpWhileTheKeyIsHeld) {
  TempFolder folder;
  WriteFile(folder / "clip.mp3", PatternBytes(1000));
  rlimit core{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  if (core.rlim_max == 0) GTEST_SKIP() << "core dumps are off for every process here";
  core.rlim_cur = core.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &core), 0);
  Terminal terminal;
  const pid_t child = StartQel(folder, {"encrypt", "clip.mp3"}, terminal.slave());
  terminal.WaitFor("Key: ");
  terminal.Type("secret\n");
  terminal.WaitFor("Again: ");
  std::ifstream limits("/proc/" + std::to_string(child) + "/limits");
  std::string line, core_line;
  while (std::getline(limits, line)) {
    if (line.starts_with("Max core file size")) core_line = line;
  }
  EXPECT_NE(core_line.find(" 0 "), std::string::npos) << core_line;
  ::kill(child, SIGABRT);  // handled by nothing, not even a sanitizer: the kernel's default would dump
  EXPECT_EQ(ExitStatusOf(child), 1000 + SIGABRT);
  EXPECT_FALSE(std::filesystem::exists(folder / "core"));
}

}  // namespace
