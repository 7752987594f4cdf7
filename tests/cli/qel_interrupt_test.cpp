// Ctrl-C and SIGTERM, sent to the tool as a user's terminal or session
// manager would: the tool exits with 128 + the signal, leaves the folder as
// it was and gives the terminal back as it found it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using qel_test::PatternBytes;
using qel_test::TempFolder;
using qel_test::WriteFile;

// Starts `qel encrypt FILE` in `folder`, in a session of its own.
pid_t StartEncrypt(const TempFolder& folder, const std::vector<std::string>& args, int terminal = -1) {
  // The parent gets the child's pid back, or -1 when fork fails; everything below runs only in the
  // child.
  const pid_t child = ::fork();
  if (child != 0) return child;
  ::setsid();
  // setsid leaves the child with no controlling terminal, so TIOCSCTTY makes the pty its terminal,
  // as a user's shell would give it; stdin, stdout and stderr then all use it.
  if (terminal >= 0) {
    ::ioctl(terminal, TIOCSCTTY, 0);
    for (int fd : {0, 1, 2}) ::dup2(terminal, fd);
  } else {
    // Without a terminal the tool's standard streams go to /dev/null, so it reads no input from
    // the test's terminal.
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) ::dup2(null, fd);
  }
  // The exit codes 99 (chdir failed) and 98 (execv failed) are not expected by either test, so
  // such a failure shows in the checked status.
  if (::chdir(folder.path().c_str()) != 0) ::_exit(99);
  std::vector<char*> argv{const_cast<char*>("qel"), const_cast<char*>("encrypt")};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(QEL_TOOL, argv.data());
  ::_exit(98);
}

// True once `pid` holds a file open in `folder`: its job has begun.
bool WriteHasBegun(pid_t pid, const TempFolder& folder) {
  // Reading /proc/PID/fd through `ec` never throws: once the process is gone the listing is empty
  // and the answer is false.
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
    const auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (target.rfind(folder.path().string() + "/#", 0) == 0 || target.find(".part") != std::string::npos) return true;
  }
  return false;
}

int ExitStatusOf(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A death by signal maps to 1000 + signal (SIGINT gives 1002), so it never equals 130 or 143,
  // which only an exit the tool makes itself produces.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

TEST(QelInterrupt, ASignalMidJobRemovesItsWork) {
  TempFolder folder;
  WriteFile(folder / "key", {'k', '\n'});
  // 256 << 20 bytes (256 MiB) is large enough that the job is still running when the signal
  // arrives.
  WriteFile(folder / "big.mpg", PatternBytes(256 << 20));
  const auto before = folder.Names();
  // 130 = 128 + SIGINT (2), and 143 = 128 + SIGTERM (15).
  for (const auto& [signal, expected] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    const pid_t child = StartEncrypt(folder, {"--key-file", "key", "big.mpg"});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!WriteHasBegun(child, folder) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ::kill(child, signal);
    EXPECT_EQ(ExitStatusOf(child), expected) << strsignal(signal);
    EXPECT_EQ(folder.Names(), before) << strsignal(signal);
  }
}

TEST(QelInterrupt, CtrlCAtTheKeyPromptGivesTheTerminalBack) {
  TempFolder folder;
  WriteFile(folder / "clip.mp3", PatternBytes(1000));
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios original{};
  ::tcgetattr(slave, &original);
  // This is a precondition: if the pty began without echo, the later checks would prove nothing.
  ASSERT_TRUE(original.c_lflag & ECHO);
  const pid_t child = StartEncrypt(folder, {"clip.mp3"}, slave);
  std::string shown;
  char buffer[256];
  while (shown.find("Key: ") == std::string::npos) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    // A read of 0 or -1 means the tool closed the terminal or ended before prompting; the failure
    // then prints what it showed.
    ASSERT_GT(n, 0) << shown;
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  termios while_asking{};
  ::tcgetattr(slave, &while_asking);
  EXPECT_FALSE(while_asking.c_lflag & ECHO) << "the key would be echoed";
  ::kill(child, SIGINT);
  EXPECT_EQ(ExitStatusOf(child), 130);
  termios after{};
  ::tcgetattr(slave, &after);
  EXPECT_TRUE(after.c_lflag & ECHO) << "the terminal was left without echo";
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"clip.mp3"});
  ::close(master);
  ::close(slave);
}

}  // namespace
