// qel mount, through a real FUSE mount, read as players read it.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/temp_folder.h"

extern char** environ;

namespace {

using qel_test::PatternBytes;
using qel_test::ReadFile;
using qel_test::TempFolder;
using qel_test::WriteFile;
namespace fs = std::filesystem;

constexpr std::size_t kChunk = 65536;

int Shell(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Why this machine cannot mount, or "" when it can.
std::string NoFuse() {
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::string("the kernel offers no FUSE here (/dev/fuse: ") + std::strerror(errno) + ")";
  ::close(fd);
  if (Shell("command -v fusermount3 > /dev/null") != 0) return "fusermount3 is not installed (package fuse3)";
  return {};
}

void Encrypt(const std::string& key_file, const std::string& source, const std::string& target) {
  const std::string command =
      std::string("'") + QEL_TOOL + "' encrypt -k '" + key_file + "' -o '" + target + "' '" + source + "' > /dev/null";
  ASSERT_EQ(Shell(command), 0) << command;
}

// A new identity stored under `config` (qel keygen); gives its recipient.
std::string Keygen(const std::string& config) {
  const std::string command = "XDG_CONFIG_HOME='" + config + "' '" + QEL_TOOL + "' keygen 2> /dev/null";
  FILE* out = ::popen(command.c_str(), "r");
  char line[128] = {};
  const bool read = out && std::fgets(line, sizeof line, out);
  if (out) ::pclose(out);
  EXPECT_TRUE(read) << command;
  std::string recipient = line;
  if (!recipient.empty() && recipient.back() == '\n') recipient.pop_back();
  return recipient;
}

bool IsMounted(const std::string& mount_point) {
  struct stat inside {
  }, outside{};
  return ::stat(mount_point.c_str(), &inside) == 0 && ::stat((mount_point + "/..").c_str(), &outside) == 0 &&
         inside.st_dev != outside.st_dev;
}

// Longer than any answer of a mount that works takes: a mount still silent
// then waits on itself for good.
constexpr auto kHangDeadline = std::chrono::seconds(20);

// The child's wait status once it ends, or nothing at the deadline.
std::optional<int> WaitWithDeadline(pid_t child) {
  for (const auto deadline = std::chrono::steady_clock::now() + kHangDeadline;
       std::chrono::steady_clock::now() < deadline;) {
    int raw = 0;
    if (::waitpid(child, &raw, WNOHANG) == child) return raw;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// Each name a listing of `folder` gives as readdir gives it, "." and ".."
// too, one a line; each is looked up as `ls -l` does.
void ListAsLs(const std::string& folder, std::ostream& out) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st {};
    ::lstat((folder + "/" + entry->d_name).c_str(), &st);
    out << entry->d_name << "\n";
  }
  ::closedir(dir);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// `qel mount -f`, started with the default signal actions, until it ends.
class Mount {
 public:
  Mount(const std::string& key_file, const std::string& folder, const std::string& mount_point, const std::string& log)
      : mount_point_(mount_point) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // No key file: the stored identities alone.
    std::vector<std::string> args = {QEL_TOOL, "mount", "-f", "-k", key_file, folder, mount_point};
    if (key_file.empty()) args.erase(args.begin() + 3, args.begin() + 5);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, QEL_TOOL, &files, &attributes, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
  }

  ~Mount() {
    // Also a mount whose program died, which no longer answers a stat.
    Shell("fusermount3 -u -z -q '" + mount_point_ + "' 2> /dev/null");
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  // Whether the mount came up; the program runs until it is unmounted.
  bool Ready() {
    for (int i = 0; i < 1000 && pid_ > 0; ++i) {
      if (IsMounted(mount_point_)) {
        NoteConnection();
        return true;
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The program's exit status once something unmounted it; -1 when it
  // runs on past the deadline.
  int WaitForExit() {
    const auto raw = WaitWithDeadline(pid_);
    if (!raw) return -1;
    pid_ = -1;
    return WIFEXITED(*raw) ? WEXITSTATUS(*raw) : 128 + WTERMSIG(*raw);
  }

  pid_t pid() const { return pid_; }

  // Ends a mount that hangs: its FUSE connection aborted where the control
  // file system offers it, and its program killed, which aborts it too.
  void Abort() {
    if (connection_ >= 0) {
      Shell("mountpoint -q /sys/fs/fuse/connections || mount -t fusectl fusectl /sys/fs/fuse/connections 2> /dev/null");
      std::ofstream("/sys/fs/fuse/connections/" + std::to_string(connection_) + "/abort") << 1;
    }
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }

 private:
  void NoteConnection() {
    struct stat st {};
    if (::stat(mount_point_.c_str(), &st) == 0) connection_ = static_cast<int>(minor(st.st_dev));
  }

  std::string mount_point_;
  pid_t pid_ = -1;
  int connection_ = -1;  // the minor of the mount's device names it
};

// What `look` writes, run in a child so that a mount that hangs fails the
// test rather than hanging it: at the deadline the mount is aborted, which
// frees its callers, and nothing is given.
std::optional<std::string> LookWithDeadline(Mount& mount, const std::string& scratch,
                                            const std::function<void(std::ostream&)>& look) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::ofstream out(scratch, std::ios::trunc);
    look(out);
    out.close();
    ::_exit(out ? 0 : 1);
  }
  const auto raw = WaitWithDeadline(child);
  if (!raw) {
    mount.Abort();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return std::nullopt;
  }
  if (!WIFEXITED(*raw) || WEXITSTATUS(*raw) != 0) return std::nullopt;
  return Slurp(scratch);
}

std::string MediaPath(const std::string& name) { return std::string(QEL_TEST_MEDIA) + "/" + name; }

// What one test needs: a source folder of .qel files, their plain files
// for comparing, and a mount point.
struct MountFixture {
  TempFolder folder;
  std::string key = folder / "key";
  std::string source = folder / "source";
  std::string plain = folder / "plain";
  std::string mount_point = folder / "mnt";
  std::string log = folder / "mount.log";

  std::string config = folder / "config";  // the user's, with the stored identities

  MountFixture() {
    // No keyring: the stored keys are the test's files.
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    WriteFile(key, {'s', 'e', 'c', 'r', 'e', 't', '\n'});
    fs::create_directories(source + "/sub");
    fs::create_directories(plain);
    fs::create_directories(mount_point);
  }

  // `plain_name` of the plain folder, encrypted into the source as `shown`.qel.
  void AddProtected(const std::string& plain_name, const std::string& shown) {
    Encrypt(key, plain + "/" + plain_name, source + "/" + shown + ".qel");
  }
  void AddMedia(const std::string& media, const std::string& shown) {
    fs::copy_file(MediaPath(media), plain + "/" + media, fs::copy_options::overwrite_existing);
    AddProtected(media, shown);
  }
  // `media` encrypted for `recipient`, and for the key too with `with_key`.
  void AddForRecipient(const std::string& media, const std::string& shown, const std::string& recipient,
                       bool with_key) {
    fs::copy_file(MediaPath(media), plain + "/" + media, fs::copy_options::overwrite_existing);
    const std::string command = std::string("'") + QEL_TOOL + "' encrypt -r '" + recipient + "'" +
                                (with_key ? " -k '" + key + "'" : "") + " -o '" + source + "/" + shown + ".qel' '" +
                                plain + "/" + media + "' > /dev/null";
    ASSERT_EQ(Shell(command), 0) << command;
  }
  std::string Shown(const std::string& name) const { return mount_point + "/" + name; }
};

// One mount for the cases that only read, of the fixtures and a pattern
// file of many chunks, one of which is damaged in a copy.
class MountedFolder : public ::testing::Test {
 protected:
  static constexpr std::size_t kPatternLength = 20 * kChunk + 1234;
  static constexpr std::size_t kDamagedChunk = 7;

  static void SetUpTestSuite() {
    if (!NoFuse().empty()) return;
    fixture_ = new MountFixture;
    MountFixture& f = *fixture_;
    f.AddMedia("clip.mp3", "clip.mp3");
    f.AddMedia("clip.avi", "clip.avi");
    f.AddMedia("clip.mpg", "sub/clip.mpg");
    WriteFile(f.plain + "/pattern.bin", PatternBytes(kPatternLength, 7));
    f.AddProtected("pattern.bin", "pattern.bin");
    auto damaged = ReadFile(f.source + "/pattern.bin.qel");
    damaged[108 + kDamagedChunk * (kChunk + 16) + 500] ^= 1;  // after the 108-byte header
    WriteFile(f.source + "/damaged.bin.qel", damaged);
    WriteFile(f.folder / "other-key", {'o', 't', 'h', 'e', 'r'});
    Encrypt(f.folder / "other-key", MediaPath("clip.avi"), f.source + "/other-key.avi.qel");
    WriteFile(f.source + "/notes.txt", PatternBytes(100, 1));
    // Names that would show as the folder itself and its parent.
    fs::copy_file(f.source + "/clip.mp3.qel", f.source + "/..qel");
    fs::copy_file(f.source + "/clip.mp3.qel", f.source + "/...qel");
    auto cut_short = ReadFile(f.source + "/clip.avi.qel");
    cut_short.resize(cut_short.size() - 1000);
    WriteFile(f.source + "/cut-short.avi.qel", cut_short);
    mount_ = new Mount(f.key, f.source, f.mount_point, f.log);
  }

  static void TearDownTestSuite() {
    delete mount_;
    delete fixture_;
    mount_ = nullptr;
    fixture_ = nullptr;
  }

  void SetUp() override {
    if (const std::string why = NoFuse(); !why.empty()) GTEST_SKIP() << "qel mount is not tested: " << why;
    ASSERT_TRUE(mount_->Ready()) << Slurp(fixture_->log);
  }

  static const MountFixture& F() { return *fixture_; }

  static MountFixture* fixture_;
  static Mount* mount_;
};

MountFixture* MountedFolder::fixture_ = nullptr;
Mount* MountedFolder::mount_ = nullptr;

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Bytes at `offset` as a player reads them: pread on the open file.
std::vector<std::uint8_t> ReadAt(int fd, std::size_t offset, std::size_t length, int& error) {
  std::vector<std::uint8_t> bytes(length);
  const ssize_t n = ::pread(fd, bytes.data(), length, static_cast<off_t>(offset));
  error = n < 0 ? errno : 0;
  bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return bytes;
}

TEST_F(MountedFolder, ShowsTheFilesTheKeyOpensAndNothingElse) {
  EXPECT_EQ(Names(F().mount_point),
            (std::vector<std::string>{"clip.avi", "clip.mp3", "damaged.bin", "pattern.bin", "sub"}));
  EXPECT_EQ(Names(F().mount_point + "/sub"), std::vector<std::string>{"clip.mpg"});
  struct stat st {};
  EXPECT_NE(::stat(F().Shown("other-key.avi").c_str(), &st), 0) << "a file the key does not open is left out";
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(MountedFolder, NoNameShowsAsTheFolderItselfOrItsParent) {
  const auto listed =
      LookWithDeadline(*mount_, F().folder / "listing", [&](std::ostream& out) { ListAsLs(F().mount_point, out); });
  ASSERT_TRUE(listed) << "the listing hung";
  const auto names = Lines(*listed);
  EXPECT_EQ(std::count(names.begin(), names.end(), "."), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), ".."), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), ""), 0);
}

// A program that starts a listing over reads it whole again, as the first
// time: the listing begun is let go, a new one made.
TEST_F(MountedFolder, AListingRewoundPartWayListsEveryEntryAgain) {
  DIR* dir = ::opendir(F().mount_point.c_str());
  ASSERT_NE(dir, nullptr);
  ASSERT_NE(::readdir(dir), nullptr);
  ASSERT_NE(::readdir(dir), nullptr);
  ASSERT_NE(::readdir(dir), nullptr);
  ::rewinddir(dir);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) names.push_back(entry->d_name);
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  auto expected = Names(F().mount_point);
  expected.insert(expected.begin(), {".", ".."});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST_F(MountedFolder, InTheForegroundSaysOncePerFileWhyItIsNotShownButNeverTheKey) {
  for (int i = 0; i < 2; ++i) Names(F().mount_point);
  struct stat st {};
  ::stat(F().Shown("other-key.avi").c_str(), &st);
  const std::string log = Slurp(F().log);
  EXPECT_EQ(Occurrences(log, "other-key.avi.qel is not shown: the key does not open it\n"), 1u) << log;
  EXPECT_EQ(Occurrences(log, "cut-short.avi.qel is not shown: it is damaged"), 1u) << log;
  EXPECT_EQ(Occurrences(log, "secret"), 0u) << log;
}

TEST_F(MountedFolder, EachFileHasThePlainLengthAndTheQelsTimesAndModeLessWriteBits) {
  for (const std::string name : {"clip.avi", "clip.mp3", "sub/clip.mpg", "pattern.bin"}) {
    SCOPED_TRACE(name);
    struct stat shown {
    }, qel{};
    ASSERT_EQ(::stat(F().Shown(name).c_str(), &shown), 0);
    ASSERT_EQ(::stat((F().source + "/" + name + ".qel").c_str(), &qel), 0);
    EXPECT_EQ(static_cast<std::uintmax_t>(shown.st_size),
              fs::file_size(F().plain + "/" + fs::path(name).filename().string()));
    EXPECT_EQ(shown.st_mtim.tv_sec, qel.st_mtim.tv_sec);
    EXPECT_EQ(shown.st_mtim.tv_nsec, qel.st_mtim.tv_nsec);
    EXPECT_EQ(shown.st_mode, (qel.st_mode & ~static_cast<mode_t>(0222)));
    EXPECT_TRUE(S_ISREG(shown.st_mode));
  }
  struct stat folder {};
  ASSERT_EQ(::stat((F().mount_point + "/sub").c_str(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_mode & 0222, 0u);
}

// What errno another user gets for `path`, from a child that takes the
// identity of nobody; 0 when it may look.
int ErrorForAnotherUser(const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(255);
    struct stat st {};
    ::_exit(::stat(path.c_str(), &st) == 0 ? 0 : errno);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The mount is its user's alone, and nothing is written through it.
TEST_F(MountedFolder, IsReadOnlyAndItsUsersAlone) {
  const int fd = ::open(F().Shown("clip.mp3").c_str(), O_WRONLY);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(errno, EROFS);
  if (::geteuid() != 0) GTEST_SKIP() << "another user's view needs root, to become nobody";
  // The path to the mount lets anyone through, so FUSE itself must refuse.
  fs::permissions(F().folder.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  EXPECT_EQ(ErrorForAnotherUser(F().Shown("clip.mp3")), EACCES);
  fs::permissions(F().folder.path(), fs::perms::owner_all);
}

TEST_F(MountedFolder, ReadsEachFileWholeAsThePlainFile) {
  for (const std::string name : {"clip.avi", "clip.mp3", "sub/clip.mpg", "pattern.bin"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFile(F().Shown(name)), ReadFile(F().plain + "/" + fs::path(name).filename().string()));
  }
}

TEST_F(MountedFolder, ReadsAtAnyOffsetAndAcrossChunkBorders) {
  const auto plain = ReadFile(F().plain + "/pattern.bin");
  struct Case {
    std::size_t offset, length;
  };
  std::vector<Case> cases = {
      {0, 1},
      {kChunk - 1, 2},
      {kChunk, kChunk},
      {3 * kChunk - 10, 2 * kChunk + 20},
      {5 * kChunk, 1},
      {kPatternLength - 1, 1},
      {kPatternLength - 100, 1000},
      {kPatternLength, 10},
  };
  std::mt19937 random(23);
  for (int i = 0; i < 40; ++i) cases.push_back({random() % kPatternLength, 1 + random() % (3 * kChunk)});
  const int fd = ::open(F().Shown("pattern.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", length " << c.length);
    int error = 0;
    const auto got = ReadAt(fd, c.offset, c.length, error);
    ASSERT_EQ(error, 0);
    const std::size_t end = std::min(plain.size(), c.offset + c.length);
    const std::size_t begin = std::min(c.offset, end);
    EXPECT_EQ(got, std::vector<std::uint8_t>(plain.begin() + static_cast<long>(begin),
                                             plain.begin() + static_cast<long>(end)));
  }
  ::close(fd);
}

// A read is answered by the daemon, not kept by the kernel: plain pages do
// not outlive their reads, and a private mapping still reads the file.
TEST_F(MountedFolder, LeavesNoPlainPageInTheKernelsCacheAndAPrivateMappingReads) {
  const auto plain = ReadFile(F().plain + "/pattern.bin");
  ASSERT_EQ(ReadFile(F().Shown("pattern.bin")), plain);
  ASSERT_EQ(ReadFile(F().Shown("pattern.bin")), plain);
  const int fd = ::open(F().Shown("pattern.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* mapped = ::mmap(nullptr, plain.size(), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  ASSERT_NE(mapped, MAP_FAILED) << std::strerror(errno);
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((plain.size() + page - 1) / page);
  ASSERT_EQ(::mincore(mapped, plain.size(), resident.data()), 0);
  EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char in) { return in & 1; }), 0)
      << "pages read stay in the kernel's cache";
  EXPECT_EQ(std::memcmp(mapped, plain.data(), plain.size()), 0);
  ::munmap(mapped, plain.size());
}

TEST_F(MountedFolder, FfprobeFindsThePlainDurations) {
  for (const std::string name : {"clip.avi", "sub/clip.mpg"}) {
    SCOPED_TRACE(name);
    const std::string probe = "ffprobe -v error -show_entries format=duration -of csv=p=0 '";
    const std::string out = F().folder / "duration";
    ASSERT_EQ(Shell(probe + F().Shown(name) + "' > '" + out + "'"), 0);
    const std::string mounted = Slurp(out);
    ASSERT_EQ(Shell(probe + F().plain + "/" + fs::path(name).filename().string() + "' > '" + out + "'"), 0);
    EXPECT_EQ(mounted, Slurp(out));
    EXPECT_FALSE(mounted.empty());
  }
}

TEST_F(MountedFolder, ADamagedChunkFailsOnlyTheReadsThatStartInIt) {
  const auto plain = ReadFile(F().plain + "/pattern.bin");
  const int fd = ::open(F().Shown("damaged.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  for (std::size_t chunk = 0; chunk * kChunk < kPatternLength; ++chunk) {
    SCOPED_TRACE(testing::Message() << "chunk " << chunk);
    int error = 0;
    const auto got = ReadAt(fd, chunk * kChunk + 100, 1000, error);
    if (chunk == kDamagedChunk) {
      EXPECT_EQ(error, EIO);
    } else {
      EXPECT_EQ(error, 0);
      const auto at = plain.begin() + static_cast<long>(chunk * kChunk + 100);
      EXPECT_EQ(got, std::vector<std::uint8_t>(at, at + static_cast<long>(got.size())));
      EXPECT_EQ(got.size(), std::min<std::size_t>(1000, kPatternLength - chunk * kChunk - 100));
    }
  }
  int error = 0;
  const auto across = ReadAt(fd, kDamagedChunk * kChunk - 10, 100, error);
  EXPECT_LE(across.size(), 10u) << "no byte of the damaged chunk is delivered";
  ::close(fd);
  // Said once, with the place, however many reads met it.
  const std::string told = "qel: damaged.bin.qel: The protected media file is damaged: chunk " +
                           std::to_string(kDamagedChunk) + " (bytes " + std::to_string(kDamagedChunk * kChunk) +
                           "\u2013" + std::to_string((kDamagedChunk + 1) * kChunk - 1) + ") failed authentication.\n";
  const std::string log = Slurp(F().log);
  EXPECT_NE(log.find(told), std::string::npos) << log;
  EXPECT_EQ(log.find(told), log.rfind(told)) << log;
}

// Read from its start as a player reads, a damaged file gives true bytes up
// to the damage and then fails; the spans decrypted ahead of such a reader
// hold nothing that failed authentication.
TEST_F(MountedFolder, ADamagedFileReadInOrderStopsAtTheDamage) {
  const auto plain = ReadFile(F().plain + "/pattern.bin");
  const int fd = ::open(F().Shown("damaged.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<std::uint8_t> got;
  int error = 0;
  for (std::vector<std::uint8_t> piece(kChunk / 4);;) {
    const ssize_t n = ::read(fd, piece.data(), piece.size());
    if (n <= 0) {
      error = n < 0 ? errno : 0;
      break;
    }
    got.insert(got.end(), piece.begin(), piece.begin() + n);
  }
  ::close(fd);
  EXPECT_EQ(error, EIO);
  EXPECT_LE(got.size(), kDamagedChunk * kChunk) << "no byte of the damaged chunk is delivered";
  EXPECT_TRUE(std::equal(got.begin(), got.end(), plain.begin())) << "the bytes before the damage are true";
}

class MountLifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = NoFuse(); !why.empty()) GTEST_SKIP() << "qel mount is not tested: " << why;
    f_.AddMedia("clip.avi", "clip.avi");
  }
  MountFixture f_;
};

TEST_F(MountLifetime, ASignalUnmountsWhileAFileIsOpen) {
  for (const int signal : {SIGINT, SIGTERM, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    Mount mount(f_.key, f_.source, f_.mount_point, f_.log);
    ASSERT_TRUE(mount.Ready()) << Slurp(f_.log);
    const int fd = ::open(f_.Shown("clip.avi").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::kill(mount.pid(), signal);
    EXPECT_EQ(mount.WaitForExit(), 0) << Slurp(f_.log);
    EXPECT_FALSE(IsMounted(f_.mount_point));
    char byte = 0;
    EXPECT_LT(::pread(fd, &byte, 1, 0), 0) << "the open file outlives its mount";
    ::close(fd);
  }
}

// Without -f the command returns once the folder is mounted, as FUSE
// programs do, and the daemon serves it until it is unmounted.
TEST_F(MountLifetime, WithoutForegroundItIsADaemon) {
  // A mount that stays in the foreground ends at the timeout, with 124.
  const std::string command = std::string("timeout 30 '") + QEL_TOOL + "' mount -k '" + f_.key + "' '" + f_.source +
                              "' '" + f_.mount_point + "' < /dev/null > /dev/null 2> '" + f_.log + "'";
  ASSERT_EQ(Shell(command), 0) << Slurp(f_.log);
  ASSERT_TRUE(IsMounted(f_.mount_point));
  EXPECT_EQ(ReadFile(f_.Shown("clip.avi")), ReadFile(MediaPath("clip.avi")));
  EXPECT_EQ(Shell("fusermount3 -u '" + f_.mount_point + "'"), 0);
  EXPECT_FALSE(IsMounted(f_.mount_point));
}

TEST_F(MountLifetime, AReplacedQelIsSeenAsTheNewFileAndFusermountUnmounts) {
  Mount mount(f_.key, f_.source, f_.mount_point, f_.log);
  ASSERT_TRUE(mount.Ready()) << Slurp(f_.log);
  ASSERT_EQ(ReadFile(f_.Shown("clip.avi")), ReadFile(MediaPath("clip.avi")));
  const int old_fd = ::open(f_.Shown("clip.avi").c_str(), O_RDONLY);
  ASSERT_GE(old_fd, 0);
  // Replaced as every tool replaces a file: a new one renamed over it.
  f_.AddMedia("clip.mp3", "new");
  fs::rename(f_.source + "/new.qel", f_.source + "/clip.avi.qel");
  // Until the new one is opened the old handle reads the old file, also
  // what the kernel no longer holds.
  ::posix_fadvise(old_fd, 0, 0, POSIX_FADV_DONTNEED);
  int old_error = 0;
  const auto avi = ReadFile(MediaPath("clip.avi"));
  EXPECT_EQ(ReadAt(old_fd, 5 * 4096, 100, old_error),
            std::vector<std::uint8_t>(avi.begin() + 5 * 4096, avi.begin() + 5 * 4096 + 100));
  EXPECT_EQ(old_error, 0);
  // The new one's first page alone, so that the old handle asks for a page
  // the kernel does not hold.
  const int new_fd = ::open(f_.Shown("clip.avi").c_str(), O_RDONLY);
  ASSERT_GE(new_fd, 0);
  ::posix_fadvise(new_fd, 0, 0, POSIX_FADV_RANDOM);
  int error = 0;
  const auto mp3 = ReadFile(MediaPath("clip.mp3"));
  EXPECT_EQ(ReadAt(new_fd, 0, 4096, error), std::vector<std::uint8_t>(mp3.begin(), mp3.begin() + 4096));
  ReadAt(old_fd, 3 * 4096, 100, error);
  EXPECT_EQ(error, ESTALE) << "a handle of the replaced file reads on among the new one's pages";
  ::close(old_fd);
  ::close(new_fd);
  EXPECT_EQ(fs::file_size(f_.Shown("clip.avi")), fs::file_size(MediaPath("clip.mp3")));
  EXPECT_EQ(ReadFile(f_.Shown("clip.avi")), ReadFile(MediaPath("clip.mp3")));
  EXPECT_EQ(Shell("fusermount3 -u '" + f_.mount_point + "'"), 0);
  EXPECT_EQ(mount.WaitForExit(), 0) << Slurp(f_.log);
}

// The name the mount would show `source_name` as.
std::string ShownAs(const std::string& source_name) { return source_name.substr(0, source_name.rfind(".qel")); }

// Links of every kind in the source, as a synced or unpacked folder holds
// them: those that lead into the mount, by any way, are left out, and the
// mount never looks into itself for them (which would hang it).
TEST_F(MountLifetime, LeavesOutLinksIntoTheMountAndFollowsTheOthers) {
  Encrypt(f_.key, MediaPath("clip.avi"), f_.folder / "outside.qel");
  struct LinkCase {
    std::string name;
    std::string target;
    bool shown;
  };
  const std::vector<LinkCase> cases = {
      {"into-mount.avi.qel", f_.Shown("clip.avi"), false},
      {"mount-root.qel", f_.mount_point, false},
      {"up-into-mount.avi.qel", "../mnt/clip.avi", false},
      {"through-proc.avi.qel", "/proc/self/root" + f_.Shown("clip.avi"), false},
      {"chained.avi.qel", "into-mount.avi.qel", false},
      {"into-mount-folder", f_.mount_point, false},
      {"dangling.avi.qel", "nowhere.qel", false},
      {"itself.avi.qel", "itself.avi.qel", false},
      {"beside.avi.qel", "clip.avi.qel", true},
      {"outside.avi.qel", f_.folder / "outside.qel", true},
  };
  for (const LinkCase& c : cases) fs::create_symlink(c.target, f_.source + "/" + c.name);
  Mount mount(f_.key, f_.source, f_.mount_point, f_.log);
  ASSERT_TRUE(mount.Ready()) << Slurp(f_.log);
  const auto listed = LookWithDeadline(mount, f_.folder / "listing", [&](std::ostream& out) {
    ListAsLs(f_.mount_point, out);
    for (const LinkCase& c : cases) {
      struct stat st {};
      const std::string shown = ShownAs(c.name);
      out << "looked up " << shown << ": " << (::stat(f_.Shown(shown).c_str(), &st) == 0) << "\n";
    }
  });
  ASSERT_TRUE(listed) << "the mount hung";
  const auto lines = Lines(*listed);
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name + " -> " + c.target);
    const std::string shown = ShownAs(c.name);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), shown), c.shown ? 1 : 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "looked up " + shown + ": " + (c.shown ? "1" : "0")), 1);
    if (c.shown) {
      EXPECT_EQ(ReadFile(f_.Shown(shown)), ReadFile(MediaPath("clip.avi")));
    }
  }
  EXPECT_EQ(Occurrences(Slurp(f_.log), "qel: into-mount.avi.qel is not shown: it is a link into the mount"), 1u)
      << Slurp(f_.log);
}

// A folder of many files from one run, listed by a mount with few
// descriptors: every file is listed, the first time and after.
TEST_F(MountLifetime, ListsEveryFileOfALargeFolderWithFewDescriptors) {
  constexpr int kFiles = 200;
  std::string command = std::string("cd '") + f_.source + "' && '" + QEL_TOOL + "' encrypt -k '" + f_.key + "'";
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "track" + std::to_string(i) + ".mp3";
    fs::copy_file(MediaPath("clip.mp3"), f_.source + "/" + name);
    command += " " + name;
  }
  ASSERT_EQ(Shell(command + " > /dev/null"), 0);
  for (int i = 0; i < kFiles; ++i) fs::remove(f_.source + "/track" + std::to_string(i) + ".mp3");
  Mount mount(f_.key, f_.source, f_.mount_point, f_.log);
  ASSERT_TRUE(mount.Ready()) << Slurp(f_.log);
  const rlimit few{64, 64};
  ASSERT_EQ(::prlimit(mount.pid(), RLIMIT_NOFILE, &few, nullptr), 0);
  for (const char* listing : {"first", "second"}) {
    SCOPED_TRACE(listing);
    const auto names = Names(f_.mount_point);
    EXPECT_EQ(names.size(), kFiles + 2u);  // and clip.avi and sub
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("track", 0) == 0; }),
              kFiles);
  }
  EXPECT_EQ(ReadFile(f_.Shown("track7.mp3")), ReadFile(MediaPath("clip.mp3")));
}

// A listing keeps what it found of each file and looks again at a file
// only when it changed: each change between two listings, as tools and
// sync clients make them, is seen by the next.
TEST_F(MountLifetime, EachListingSeesTheChangesMadeSinceTheLast) {
  WriteFile(f_.folder / "other-key", {'o', 't', 'h', 'e', 'r'});
  f_.AddMedia("clip.mp3", "stays");
  f_.AddMedia("clip.mp3", "replaced-by-other-key");
  f_.AddMedia("clip.mp3", "truncated");
  f_.AddMedia("clip.mp3", "removed");
  f_.AddMedia("clip.mp3", "becomes-a-link");
  Encrypt(f_.folder / "other-key", MediaPath("clip.avi"), f_.source + "/replaced-by-key.qel");
  Mount mount(f_.key, f_.source, f_.mount_point, f_.log);
  ASSERT_TRUE(mount.Ready()) << Slurp(f_.log);
  ASSERT_EQ(Names(f_.mount_point), (std::vector<std::string>{"becomes-a-link", "clip.avi", "removed",
                                                             "replaced-by-other-key", "stays", "sub", "truncated"}));
  struct Change {
    std::string name;
    std::function<void()> make;
    bool shown;
  };
  const std::string source = f_.source;
  const std::vector<Change> changes = {
      {"stays", [] {}, true},
      {"replaced-by-other-key",
       [&] {
         Encrypt(f_.folder / "other-key", MediaPath("clip.avi"), source + "/new.qel");
         fs::rename(source + "/new.qel", source + "/replaced-by-other-key.qel");
       },
       false},
      {"replaced-by-key",
       [&] {
         Encrypt(f_.key, MediaPath("clip.avi"), source + "/new.qel");
         fs::rename(source + "/new.qel", source + "/replaced-by-key.qel");
       },
       true},
      {"truncated", [&] { fs::resize_file(source + "/truncated.qel", 200); }, false},
      {"removed", [&] { fs::remove(source + "/removed.qel"); }, false},
      {"becomes-a-link",
       [&] {
         fs::remove(source + "/becomes-a-link.qel");
         fs::create_symlink("replaced-by-key.qel", source + "/becomes-a-link.qel");
       },
       true},
      {"added", [&] { f_.AddMedia("clip.mpg", "added"); }, true},
  };
  for (const Change& change : changes) change.make();
  const auto names = Names(f_.mount_point);
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    EXPECT_EQ(std::count(names.begin(), names.end(), change.name), change.shown ? 1 : 0);
  }
  EXPECT_EQ(fs::file_size(f_.Shown("becomes-a-link")), fs::file_size(MediaPath("clip.avi")));
  EXPECT_EQ(ReadFile(f_.Shown("replaced-by-key")), ReadFile(MediaPath("clip.avi")));
  EXPECT_EQ(ReadFile(f_.Shown("added")), ReadFile(MediaPath("clip.mpg")));
}

// A copy of `qel` with the highest work factors readers accept (N 2^18,
// r 2, p 4), as anyone can make one without the key; `salt_change` makes
// its salt its own. The header's bytes 11 to 13 and its salt at 24 are
// those of docs/qel-format.md.
void WriteCostly(const std::string& qel, const std::string& copy, std::uint8_t salt_change) {
  auto bytes = ReadFile(qel);
  bytes[11] = 18;
  bytes[12] = 2;
  bytes[13] = 4;
  bytes[24] ^= salt_change;
  WriteFile(copy, bytes);
}

bool WaitForLog(const std::string& log, const std::string& line) {
  for (const auto deadline = std::chrono::steady_clock::now() + kHangDeadline;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(10)))
    if (Slurp(log).find(line) != std::string::npos) return true;
  return false;
}

std::string Costly(int i) { return "costly" + std::to_string(i) + ".avi"; }

// Files whose keys take long to derive hold up no other lookup or listing
// (the kernel lets one lookup of a folder on at a time), and those that
// share a salt share one derivation.
TEST_F(MountLifetime, AFileWhoseKeyTakesLongHoldsUpNoOtherAndASaltIsDerivedOnce) {
  constexpr int kSameSalt = 4;
  const std::string plain = f_.source + "/clip.avi.qel";
  for (int i = 0; i < kSameSalt; ++i) WriteCostly(plain, f_.source + "/" + Costly(i) + ".qel", 0);
  WriteCostly(plain, f_.source + "/alone.avi.qel", 1);
  Mount mount(f_.key, f_.source, f_.mount_point, f_.log);
  ASSERT_TRUE(mount.Ready()) << Slurp(f_.log);
  std::string log_then;
  const auto listed = LookWithDeadline(mount, f_.folder / "listing", [&](std::ostream& out) {
    struct stat st {};
    for (int i = 0; i < kSameSalt; ++i)
      out << "looked up " << Costly(i) << ": " << ::stat(f_.Shown(Costly(i)).c_str(), &st) << "\n";
    ListAsLs(f_.mount_point, out);
    out << "looked up clip.avi: " << ::stat(f_.Shown("clip.avi").c_str(), &st) << "\n";
    out << "log: "
        << (Slurp(f_.log).find("costly0.avi.qel is not shown: the key does not open it") != std::string::npos) << "\n";
  });
  ASSERT_TRUE(listed) << "the mount hung";
  const auto lines = Lines(*listed);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "log: 0"), 1)
      << "the lookups or the listing waited for the costly derivation";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "clip.avi"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "looked up clip.avi: 0"), 1);
  // The files of both salts get their verdicts in the background.
  for (int i = 0; i < kSameSalt; ++i)
    ASSERT_TRUE(WaitForLog(f_.log, Costly(i) + ".qel is not shown: the key does not open it")) << Slurp(f_.log);
  ASSERT_TRUE(WaitForLog(f_.log, "alone.avi.qel is not shown: the key does not open it")) << Slurp(f_.log);
  EXPECT_EQ(Names(f_.mount_point), (std::vector<std::string>{"clip.avi", "sub"}));
  const std::string log = Slurp(f_.log);
  EXPECT_EQ(Occurrences(log, "deriving the key of costly"), 1u) << log;
  EXPECT_EQ(Occurrences(log, "deriving the key of alone"), 1u) << log;
}

// Version 3 files of one run share their key-text stanza's salt, and so one
// derivation each salt, as version 2 files do; their nonce prefixes differ.
TEST_F(MountLifetime, VersionThreeFilesOfOneRunShareADerivationPerSalt) {
  const std::string theirs = Keygen(f_.folder / "their-config");
  std::string names;
  for (const std::string name : {"v3-a.mp3", "v3-b.mp3", "v3-c.mp3"}) {
    fs::copy_file(MediaPath("clip.mp3"), f_.source + "/" + name);
    names += " '" + f_.source + "/" + name + "'";
  }
  const std::string command =
      std::string("'") + QEL_TOOL + "' encrypt -r '" + theirs + "' -k '" + f_.key + "'" + names + " > /dev/null 2>&1";
  ASSERT_EQ(Shell(command), 0) << command;
  std::set<std::string> salts;
  for (const std::string name : {"v3-a.mp3", "v3-b.mp3", "v3-c.mp3"}) {
    fs::remove(f_.source + "/" + name);
    const auto bytes = ReadFile(f_.source + "/" + name + ".qel");
    ASSERT_EQ(bytes[8], 3) << "qel writes version 3 for a recipient";
    salts.emplace(bytes.begin() + 36, bytes.begin() + 52);  // the first stanza's, a key text's
  }
  Mount mount(f_.key, f_.source, f_.mount_point, f_.log);
  ASSERT_TRUE(mount.Ready()) << Slurp(f_.log);
  EXPECT_EQ(Names(f_.mount_point), (std::vector<std::string>{"clip.avi", "sub", "v3-a.mp3", "v3-b.mp3", "v3-c.mp3"}));
  const std::string log = Slurp(f_.log);
  EXPECT_EQ(Occurrences(log, "deriving the key of v3-"), salts.size()) << log;
}

struct IdentityMountCase {
  const char* name;
  bool with_key;  // -k besides the stored identity
  std::vector<std::string> shown;
  const char* not_opened;  // why a file for another identity is not shown
};

class MountWithIdentity : public MountLifetime, public ::testing::WithParamInterface<IdentityMountCase> {};

// Files for a stored identity show and read as the plain files, with the key
// or without, and cost no key derivation; a key-text file shows with the key.
TEST_P(MountWithIdentity, ShowsTheFilesOfTheStoredIdentityWithoutADerivation) {
  const IdentityMountCase& c = GetParam();
  const std::string mine = Keygen(f_.config);
  f_.AddForRecipient("clip.mp3", "mine.mp3", mine, false);
  f_.AddForRecipient("clip.mpg", "both.mpg", mine, true);
  f_.AddForRecipient("clip.mp3", "theirs.mp3", Keygen(f_.folder / "their-config"), false);
  Mount mount(c.with_key ? f_.key : "", f_.source, f_.mount_point, f_.log);
  ASSERT_TRUE(mount.Ready()) << Slurp(f_.log);
  EXPECT_EQ(Names(f_.mount_point), c.shown);
  EXPECT_EQ(ReadFile(f_.Shown("mine.mp3")), ReadFile(f_.plain + "/clip.mp3"));
  EXPECT_EQ(ReadFile(f_.Shown("both.mpg")), ReadFile(f_.plain + "/clip.mpg"));
  const std::string log = Slurp(f_.log);
  EXPECT_EQ(Occurrences(log, "deriving the key of mine"), 0u) << log;
  EXPECT_EQ(Occurrences(log, "deriving the key of both"), 0u) << log;
  EXPECT_EQ(Occurrences(log, std::string("theirs.mp3.qel is not shown: ") + c.not_opened + "\n"), 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MountWithIdentity,
    ::testing::Values(IdentityMountCase{"with_the_key",
                                        true,
                                        {"both.mpg", "clip.avi", "mine.mp3", "sub"},
                                        "neither the key nor a stored identity opens it"},
                      IdentityMountCase{
                          "identity_alone", false, {"both.mpg", "mine.mp3", "sub"}, "no stored identity opens it"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
