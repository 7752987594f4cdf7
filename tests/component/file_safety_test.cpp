// What the file calls promise about the files they leave: exact, private
// modes; nothing left behind by a failure or a killed job; a flush where a
// crash could otherwise lose the only copy or damage a replaced file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string_view>

#include "com/status_text.h"
#include "component/file_crypter.h"
#include "component/master_keys.h"
#include "contracts/zr_crypto_status.h"
#include "tests/component/recording_files.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace qel;
using qel_test::FileCall;
using qel_test::Offers;
using qel_test::PatternBytes;
using qel_test::ReadFile;
using qel_test::RecordingFiles;
using qel_test::TempFolder;
using qel_test::WriteFile;

constexpr char kKey[] = "file safety key";
// Three times 16 chunks plus 1000 bytes; the write-back test below expects at least three
// write-backs, one a batch.
constexpr std::size_t kPlainLength = 3 * 16 * kChunkSize + 1000;  // several batches

// The smallest work factor, so each of the many jobs these tests run stays quick.
EncryptOptions QuickKdf() {
  EncryptOptions options;
  options.kdf.log2_n = kMinLog2N;
  return options;
}

// Both ways the target may be written: unnamed, or under a stand-in name.
constexpr Offers kFileSystems[] = {{true}, {false}};

// The label for failure messages, naming which way the target was written.
std::string Describe(Offers offers) { return offers.unnamed_files ? "unnamed" : "stand-in name"; }

// Writes the same byte back: the content is unchanged, but the file's times move, so only its
// stamp can show the change.
void RewriteFirstByte(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR);
  char first = 0;
  ASSERT_EQ(::pread(fd, &first, 1, 0), 1);
  ASSERT_EQ(::pwrite(fd, &first, 1, 0), 1);
  ::close(fd);
}

// Adds one byte, so the length changes.
void AppendAByte(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_EQ(::write(fd, "x", 1), 1);
  ::close(fd);
}

// ".qel-" then eight letters or digits, then ".part".
bool IsStandInName(const std::string& name) {
  constexpr std::string_view kStart = ".qel-", kEnd = ".part";
  if (name.size() != kStart.size() + 8 + kEnd.size() || !name.starts_with(kStart) || !name.ends_with(kEnd))
    return false;
  // Only lowercase letters and digits count, so an uppercase letter or a dot in the middle fails.
  return std::all_of(name.begin() + kStart.size(), name.end() - kEnd.size(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// The file-type bits are masked off, so the result compares directly with modes such as 0600. A
// failing stat records a test failure and yields 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A folder with a media file, its protected form and an unrelated file that
// a job may replace.
class FileSafety : public ::testing::Test {
 protected:
  // Each test starts with clip.avi, its protected clip.avi.qel made with kKey, and existing with
  // known bytes that a job may replace.
  void SetUp() override {
    WriteFile(folder_ / "clip.avi", PatternBytes(kPlainLength));
    Progress progress;
    ASSERT_EQ(EncryptFile(kKey, folder_ / "clip.avi", folder_ / "clip.avi.qel", progress, QuickKdf()), S_OK);
    WriteFile(folder_ / "existing", kExisting);
  }

  // Replacing jobs write onto existing; the others write onto new, which does not exist
  // beforehand.
  enum Job { kEncryptNew, kEncryptReplacing, kDecryptNew, kDecryptReplacing };

  // Runs with a fresh Progress, for tests that do not look at the counts.
  HRESULT Run(Job job, FileSystem& files) {
    Progress progress;
    return Run(job, files, progress);
  }

  // Replacing an existing target is the default for these runs.
  HRESULT Run(Job job, FileSystem& files, Progress& progress, Existing existing = Existing::kReplace) {
    const bool replacing = job == kEncryptReplacing || job == kDecryptReplacing;
    return Run(job, folder_ / (replacing ? "existing" : "new"), files, progress, existing);
  }

  HRESULT Run(Job job, const std::string& target, FileSystem& files, Progress& progress, Existing existing) {
    const bool encrypt = job == kEncryptNew || job == kEncryptReplacing;
    EncryptOptions options = QuickKdf();
    options.existing = existing;
    // Both directions get master_keys_, so a test can check how many key derivations a job made.
    options.master_keys = &master_keys_;
    // Decryption takes inline options with the same choice for an existing target and the same
    // counted keys, but no KDF setting.
    return encrypt ? EncryptFile(kKey, folder_ / "clip.avi", target, progress, options, files)
                   : DecryptFile(kKey, folder_ / "clip.avi.qel", target, progress,
                                 {.existing = existing, .master_keys = &master_keys_}, files);
  }

  // A pattern different from the media's, so a kept or replaced file can be told apart.
  const std::vector<std::uint8_t> kExisting = PatternBytes(777, 5);
  TempFolder folder_;
  MasterKeys master_keys_;  // the jobs' derivations, counted
};

// A target takes the source's read and write bits, loses execute and set-id bits, then the umask
// applies. For example, 04755 under 0 gives 0644, and 0644 under 027 gives 0640.
TEST_F(FileSafety, TargetsTakeTheSourcesReadAndWriteBitsLessTheUmaskInBothDirections) {
  struct Case {
    mode_t source, umask, expected;
  } cases[] = {
      {0600, 0, 0600},   {0640, 0, 0640},   {0666, 0, 0666},
      {0400, 0, 0400},   {0755, 0, 0644},   {04755, 0, 0644},   // no execute or set-id bits
      {0666, 022, 0644}, {0666, 077, 0600}, {0644, 027, 0640},  // the user's umask holds
  };
  // umask can only be read by setting it, so it is cleared here and the saved value is restored
  // after the loop.
  const mode_t saved = ::umask(0);
  for (const Case& c : cases) {
    ::umask(c.umask);
    ASSERT_EQ(::chmod((folder_ / "clip.avi").c_str(), c.source), 0);
    Progress progress;
    ASSERT_EQ(EncryptFile(kKey, folder_ / "clip.avi", folder_ / "out.qel", progress, QuickKdf()), S_OK);
    EXPECT_EQ(ModeOf(folder_ / "out.qel"), c.expected) << std::oct << c.source << " under " << c.umask;
    // The protected file is given the source's mode too, so decryption is checked from the same
    // starting bits.
    ASSERT_EQ(::chmod((folder_ / "out.qel").c_str(), c.source), 0);
    ASSERT_EQ(DecryptFile(kKey, folder_ / "out.qel", folder_ / "back.avi", progress), S_OK);
    EXPECT_EQ(ModeOf(folder_ / "back.avi"), c.expected) << std::oct << c.source << " under " << c.umask;
    // Setting the same umask again returns the current one; if a job had changed it, the returned
    // value would differ.
    EXPECT_EQ(::umask(c.umask), c.umask) << "the umask is read, never changed";
    std::filesystem::remove(folder_ / "out.qel");
    std::filesystem::remove(folder_ / "back.avi");
  }
  ::umask(saved);
}

// FAT through FUSE and the like: the file keeps the mode it was made with.
TEST_F(FileSafety, AFileSystemWithoutModesStillTakesTheTarget) {
  // Each error a file system without modes may give for the mode change. The first mode change
  // fails with it, the job still succeeds, and the file keeps 0600, the mode it was created with.
  // A mode change failing with EIO, by contrast, fails the job in the fault test below.
  for (const int error : {ENOSYS, EPERM, EOPNOTSUPP}) {
    RecordingFiles files({FileCall::kSetMode, 1, error});
    EXPECT_EQ(Run(kDecryptNew, files), S_OK) << std::strerror(error);
    EXPECT_EQ(ReadFile(folder_ / "new"), PatternBytes(kPlainLength)) << std::strerror(error);
    EXPECT_EQ(ModeOf(folder_ / "new"), 0600) << std::strerror(error);
    std::filesystem::remove(folder_ / "new");
  }
}

// Private, and out of sight: no name at all, or a short hidden stand-in.
TEST_F(FileSafety, TheFileBeingWrittenIsPrivateUntilComplete) {
  for (const Offers offers : kFileSystems) {
    RecordingFiles files({}, offers);
    std::vector<std::string> names_while_written;
    // The hook gets the number of the write about to happen. At the first write the target is
    // being written but not yet named, so the folder's names then show any temporary name.
    files.before_write = [&](int n) {
      if (n == 1) names_while_written = folder_.Names();
    };
    ASSERT_EQ(Run(kDecryptReplacing, files), S_OK);
    // Every mode seen while writing must be 0600, owner access only, until the final mode is set
    // in the commit.
    ASSERT_FALSE(files.modes_while_written().empty());
    for (const mode_t mode : files.modes_while_written()) EXPECT_EQ(mode, 0600) << std::oct << mode;
    std::vector<std::string> added;
    // set_difference needs both lists sorted and yields the names seen during the write that are
    // gone afterwards, which is the temporary one if there was any.
    std::ranges::set_difference(names_while_written, folder_.Names(), std::back_inserter(added));
    if (offers.unnamed_files) {
      EXPECT_TRUE(added.empty()) << added.front();
    } else {
      // A named temporary file is exactly one extra name, and IsStandInName checks its form.
      ASSERT_EQ(added.size(), 1u);
      EXPECT_TRUE(IsStandInName(added.front())) << added.front();
    }
  }
}

// Decrypting to a new name flushes nothing; each other job flushes the file once and its folder
// once.
TEST_F(FileSafety, OnlyJobsThatCouldLoseDataWaitForTheDisk) {
  struct Case {
    const char* what;
    Job job;
    int file_flushes, folder_flushes;
  } cases[] = {
      {"encrypt to a new name", kEncryptNew, 1, 1},
      {"encrypt over a file", kEncryptReplacing, 1, 1},
      {"decrypt to a new name", kDecryptNew, 0, 0},
      {"decrypt over a file", kDecryptReplacing, 1, 1},
  };
  for (const Case& c : cases) {
    RecordingFiles files;
    ASSERT_EQ(Run(c.job, files), S_OK) << c.what;
    // The flush count includes the folder flushes, which are subtracted to leave the file's.
    EXPECT_EQ(files.calls(FileCall::kFlush) - files.folder_flushes(), c.file_flushes) << c.what;
    EXPECT_EQ(files.folder_flushes(), c.folder_flushes) << c.what;
    std::filesystem::remove(folder_ / "new");
  }
}

// The calls that make the target: after the last write, and the write-backs
// started while writing.
struct Commit {
  // The commit calls after the last write, in the order made.
  std::vector<FileCall> steps;
  int write_backs = 0;
  // Stays true while every write-back start precedes the first flush.
  bool write_backs_before_flush = true;
};

// The calls that take part in a commit; status reads, reads and writes are dropped from the steps.
bool IsCommitStep(FileCall call) {
  using enum FileCall;
  return call == kSetMode || call == kFlush || call == kClose || call == kLink || call == kRename ||
         call == kFlushFolder;
}

Commit CommitOf(const RecordingFiles& files) {
  Commit commit;
  const std::vector<FileCall> sequence = files.sequence();
  // The base of the reverse iterator points just past the last write. With no write it is
  // sequence.begin(), so every commit step is kept.
  const auto after_last_write = std::find(sequence.rbegin(), sequence.rend(), FileCall::kWrite).base();
  std::copy_if(after_last_write, sequence.end(), std::back_inserter(commit.steps), IsCommitStep);
  bool flushed = false;
  // Write-backs are counted over the whole sequence, not only after the last write.
  for (const FileCall call : sequence) {
    if (call == FileCall::kFlush) flushed = true;
    if (call != FileCall::kStartWriteBack) continue;
    ++commit.write_backs;
    if (flushed) commit.write_backs_before_flush = false;
  }
  return commit;
}

// Its bytes are on the disk before the target has its name, and the name
// after it has it: a crash leaves the old file or the whole new one. A job
// that waits for the disk starts the write-back of each batch as it goes.
TEST_F(FileSafety, TheDataIsOnTheDiskBeforeTheNameAndTheNameAfterIt) {
  using enum FileCall;
  // Unnamed files are linked into place, and when replacing they are then renamed over the old
  // file; a hidden temporary name is renamed into place. Mode and flush precede the link or
  // rename, and the folder flush follows it. Decrypting to a new name has no flushes.
  struct Case {
    const char* what;
    Job job;
    Offers offers;
    std::vector<FileCall> steps;
    bool write_backs;
  } cases[] = {
      {"encrypt to a new name, unnamed", kEncryptNew, {true}, {kSetMode, kFlush, kLink, kClose, kFlushFolder}, true},
      {"encrypt to a new name, stand-in",
       kEncryptNew,
       {false},
       {kSetMode, kFlush, kClose, kRename, kFlushFolder},
       true},
      {"encrypt over a file, unnamed",
       kEncryptReplacing,
       {true},
       {kSetMode, kFlush, kLink, kClose, kRename, kFlushFolder},
       true},
      {"encrypt over a file, stand-in",
       kEncryptReplacing,
       {false},
       {kSetMode, kFlush, kClose, kRename, kFlushFolder},
       true},
      {"decrypt over a file, unnamed",
       kDecryptReplacing,
       {true},
       {kSetMode, kFlush, kLink, kClose, kRename, kFlushFolder},
       true},
      {"decrypt to a new name, unnamed", kDecryptNew, {true}, {kSetMode, kLink, kClose}, false},
      {"decrypt to a new name, stand-in", kDecryptNew, {false}, {kSetMode, kClose, kRename}, false},
  };
  for (const Case& c : cases) {
    RecordingFiles files({}, c.offers);
    ASSERT_EQ(Run(c.job, files), S_OK) << c.what;
    const Commit commit = CommitOf(files);
    EXPECT_EQ(commit.steps, c.steps) << c.what;
    if (c.write_backs) {
      // kPlainLength spans three 16-chunk groups plus a tail, so at least three write-backs are
      // expected.
      EXPECT_GE(commit.write_backs, 3) << c.what << ": one a batch";
      EXPECT_TRUE(commit.write_backs_before_flush) << c.what;
    } else {
      EXPECT_EQ(commit.write_backs, 0) << c.what;
    }
    // Removing new lets the next case start from the same folder; where new was never made there
    // is nothing to remove.
    std::filesystem::remove(folder_ / "new");
  }
}

// Only a regular file (or a link) is ever replaced, also when it took the
// name while the job ran; the FIFO stays, and the work is removed.
TEST_F(FileSafety, ATargetThatAppearsDuringTheJobIsReplacedSafely) {
  struct Case {
    const char* what;
    // Plants something under new at the first write, after the job has checked the name.
    void (*make)(const std::string& path);
    HRESULT status;
  } cases[] = {
      {"a file", [](const std::string& p) { WriteFile(p, PatternBytes(777, 5)); }, S_OK},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, QEL_E_TARGET_NOT_FILE},
  };
  for (const Case& c : cases) {
    for (const Offers offers : kFileSystems) {
      const std::string what = std::string(c.what) + ", " + Describe(offers);
      RecordingFiles files({}, offers);
      files.before_write = [&](int n) {
        if (n == 1) c.make(folder_ / "new");
      };
      Progress progress;
      // Replacing is allowed, yet a FIFO that appears is refused with QEL_E_TARGET_NOT_FILE.
      ASSERT_EQ(Run(kDecryptNew, files, progress, Existing::kReplace), c.status) << what;
      // Either way the folder holds only new beside the fixtures; no temporary name is left.
      EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"clip.avi", "clip.avi.qel", "existing", "new"})) << what;
      if (c.status == S_OK) {
        EXPECT_EQ(ReadFile(folder_ / "new"), PatternBytes(kPlainLength)) << what;
        EXPECT_EQ(files.folder_flushes(), 1) << what;
        // A file that appeared is replaced as carefully as one present from the start: one file
        // flush and one folder flush.
        EXPECT_EQ(files.calls(FileCall::kFlush) - files.folder_flushes(), 1) << what << ": the file is flushed";
      } else {
        EXPECT_TRUE(std::filesystem::is_fifo(folder_ / "new")) << what;
      }
      std::filesystem::remove(folder_ / "new");
    }
  }
}

TEST_F(FileSafety, WhenKeepingAnExistingTargetNothingUnderItsNameIsTouched) {
  struct Case {
    const char* what;
    void (*make)(const std::string& path);
    Existing existing;
    HRESULT status;
  } cases[] = {
      {"a file, kept", [](const std::string& p) { WriteFile(p, PatternBytes(10, 9)); }, Existing::kKeep,
       QEL_E_TARGET_EXISTS},
      {"a dangling link, kept", [](const std::string& p) { ASSERT_EQ(::symlink("nowhere", p.c_str()), 0); },
       Existing::kKeep, QEL_E_TARGET_EXISTS},
      {"a FIFO, kept", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, Existing::kKeep,
       QEL_E_TARGET_EXISTS},
      {"a FIFO, to be replaced", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       Existing::kReplace, QEL_E_TARGET_NOT_FILE},
      {"a link to a folder, to be replaced", [](const std::string& p) { ASSERT_EQ(::symlink("/tmp", p.c_str()), 0); },
       Existing::kReplace, QEL_E_TARGET_IS_FOLDER},
  };
  // Both directions write to this one name, so each case tests the refusal for encryption and
  // decryption.
  const std::string target = folder_ / "target";
  for (const Case& c : cases) {
    for (const Job job : {kEncryptNew, kDecryptNew}) {
      // The object is made before the job starts, so the job sees it when it checks the name.
      c.make(target);
      struct stat before {};
      // lstat describes the link itself rather than what it points to, so the inode and mode
      // compared below are those of the object under the name.
      ASSERT_EQ(::lstat(target.c_str(), &before), 0);
      RecordingFiles files;
      Progress progress;
      EXPECT_EQ(Run(job, target, files, progress, c.existing), c.status) << c.what;
      // No write at all: the refusal comes before any work.
      EXPECT_EQ(files.calls(FileCall::kWrite), 0) << c.what << ": refused before any work";
      struct stat after {};
      ASSERT_EQ(::lstat(target.c_str(), &after), 0) << c.what;
      // Same inode and same mode: nothing under the name was replaced or altered.
      EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
      EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
      std::filesystem::remove(target);
    }
  }
}

// Two jobs writing one name, or a user saving under it meanwhile: only the
// step that names the target can tell, and it must not replace.
TEST_F(FileSafety, WhenKeepingATargetThatAppearsDuringTheJobIsKept) {
  // The file appears at the first write, after the job found the name free, so only the step that
  // names the target can refuse.
  for (const Offers offers : kFileSystems) {
    RecordingFiles files({}, offers);
    files.before_write = [&](int n) {
      if (n == 1) WriteFile(folder_ / "new", kExisting);
    };
    Progress progress;
    EXPECT_EQ(Run(kDecryptNew, files, progress, Existing::kKeep), QEL_E_TARGET_EXISTS) << Describe(offers);
    // The file that appeared keeps its bytes, and no temporary name is left beside it.
    EXPECT_EQ(ReadFile(folder_ / "new"), kExisting) << Describe(offers);
    EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"clip.avi", "clip.avi.qel", "existing", "new"}))
        << Describe(offers);
    std::filesystem::remove(folder_ / "new");
  }
}

TEST_F(FileSafety, ALinkIsReplacedNotWrittenThrough) {
  // link points at existing, so writing through it would change existing.
  ASSERT_EQ(::symlink("existing", (folder_ / "link").c_str()), 0);
  Progress progress;
  ASSERT_EQ(DecryptFile(kKey, folder_ / "clip.avi.qel", folder_ / "link", progress), S_OK);
  EXPECT_EQ(ReadFile(folder_ / "link"), PatternBytes(kPlainLength));
  // existing keeps its bytes, and link is now a regular file holding the plain bytes.
  EXPECT_EQ(ReadFile(folder_ / "existing"), kExisting);
  EXPECT_FALSE(std::filesystem::is_symlink(folder_ / "link"));
}

// A source written to while it is read: its length and times before and
// after must agree, as tar checks ("file changed as we read it").
TEST_F(FileSafety, ASourceThatChangesWhileItIsReadFailsTheJob) {
  struct Case {
    const char* what;
    const char* fixture;
    void (*change)(const std::string& source);
  } cases[] = {
      {"a plain byte rewritten in place", "clip.avi", RewriteFirstByte},
      {"plain bytes appended", "clip.avi", AppendAByte},
      {"a protected byte rewritten in place", "clip.avi.qel", RewriteFirstByte},
  };
  for (const Case& c : cases) {
    const std::string source = folder_ / "source";
    std::filesystem::copy_file(folder_ / c.fixture, source, std::filesystem::copy_options::overwrite_existing);
    // Both times are set an hour back, so the rewrite's new modification time differs from the
    // stamp taken at the start even with coarse time stamps.
    const timespec an_hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), an_hour_ago, 0), 0);
    RecordingFiles files;
    files.before_write = [&](int n) {
      // The change comes at the second write, after the stamp was taken and while the job is still
      // reading.
      if (n == 2) c.change(source);
    };
    Progress progress;
    // The fixture decides the direction: plain media is encrypted, the protected file is
    // decrypted.
    const bool encrypt = std::string(c.fixture) == "clip.avi";
    const HRESULT hr = encrypt ? EncryptFile(kKey, source, folder_ / "new", progress, QuickKdf(), files)
                               : DecryptFile(kKey, source, folder_ / "new", progress, {}, files);
    EXPECT_EQ(hr, QEL_E_SOURCE_CHANGED) << c.what;
    // A failed job leaves no target.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "new")) << c.what;
    std::filesystem::remove(source);
  }
}

// Each part of the stamp counts alone: a change that keeps the other two.
TEST_F(FileSafety, AnyPartOfTheSourcesStampThatChangesFailsTheJob) {
  struct Case {
    const char* what;
    void (*change)(struct stat& st);
  } cases[] = {
      {"its length", [](struct stat& st) { st.st_size += 1; }},
      {"its modification time", [](struct stat& st) { st.st_mtim.tv_nsec ^= 1; }},
      {"its change time", [](struct stat& st) { st.st_ctim.tv_nsec ^= 1; }},
  };
  for (const Case& c : cases) {
    for (const Job job : {kEncryptNew, kDecryptNew}) {
      struct stat source {};
      ASSERT_EQ(::stat((folder_ / (job == kEncryptNew ? "clip.avi" : "clip.avi.qel")).c_str(), &source), 0);
      RecordingFiles files;
      // Set at the first write, so the stamp taken before writing is untouched and only later
      // status reads see the change.
      std::atomic<bool> writing = false;
      files.before_write = [&](int) { writing = true; };
      // Only the source's inode is altered, and one field at a time, so each part of the stamp
      // must be checked on its own.
      files.after_status = [&](struct stat& st) {
        if (writing && st.st_ino == source.st_ino) c.change(st);
      };
      EXPECT_EQ(Run(job, files), QEL_E_SOURCE_CHANGED) << c.what;
      EXPECT_FALSE(std::filesystem::exists(folder_ / "new")) << c.what;
    }
  }
}

// Every planted fault fails the job with its own status and leaves the
// folder as it was, with unnamed files and with the named stand-in alike;
// the progress counts say the call is over.
TEST_F(FileSafety, AFailedReadWriteFlushLinkOrRenameLosesNothing) {
  struct Fault {
    const char* what;
    FileCall call;
    int fail_at, error;
    // Reading faults map to ERROR_READ_FAULT, writing faults to ERROR_WRITE_FAULT, and ENOSPC to
    // ERROR_DISK_FULL.
    HRESULT status;  // a device fault while writing is not one of reading
  } faults[] = {
      {"the source's status cannot be read", FileCall::kStatus, qel_test::kEveryUse, EIO,
       HResultFromWin32(ERROR_READ_FAULT)},
      {"I/O error reading mid-source", FileCall::kRead, 3, EIO, HResultFromWin32(ERROR_READ_FAULT)},
      {"creating the unnamed file fails", FileCall::kCreateUnnamed, 1, EIO, HResultFromWin32(ERROR_WRITE_FAULT)},
      {"creating the stand-in fails", FileCall::kCreateNamed, 1, EIO, HResultFromWin32(ERROR_WRITE_FAULT)},
      {"disk full at the first write", FileCall::kWrite, 1, ENOSPC, HResultFromWin32(ERROR_DISK_FULL)},
      {"I/O error mid-file", FileCall::kWrite, 3, EIO, HResultFromWin32(ERROR_WRITE_FAULT)},
      {"the mode cannot be set", FileCall::kSetMode, 1, EIO, HResultFromWin32(ERROR_WRITE_FAULT)},
      {"the close reports a failed write-back", FileCall::kClose, 1, EIO, HResultFromWin32(ERROR_WRITE_FAULT)},
      {"the close finds the disk full", FileCall::kClose, 1, ENOSPC, HResultFromWin32(ERROR_DISK_FULL)},
      {"the flush fails", FileCall::kFlush, 1, EIO, HResultFromWin32(ERROR_WRITE_FAULT)},
      {"the link fails", FileCall::kLink, 1, ENOSPC, HResultFromWin32(ERROR_DISK_FULL)},
      {"the rename fails", FileCall::kRename, 1, EIO, HResultFromWin32(ERROR_WRITE_FAULT)},
  };
  const auto before = folder_.Names();
  int failed = 0;
  for (const Offers offers : kFileSystems) {
    for (const Job job : {kEncryptNew, kEncryptReplacing, kDecryptNew, kDecryptReplacing}) {
      for (const Fault& f : faults) {
        // The fault is planted at the given use of one call, in each way the target can be
        // written.
        RecordingFiles files({f.call, f.fail_at, f.error}, offers);
        const std::string what = std::string(f.what) + ", " + Describe(offers) + ", job " + std::to_string(job);
        Progress progress;
        const HRESULT hr = Run(job, files, progress);
        // done equals total even after a failure, so a poller can tell the call is over.
        EXPECT_EQ(progress.done.load(), progress.total.load()) << what << ": the call has returned";
        if (SUCCEEDED(hr)) {  // this job never makes that call, or not that often
          std::filesystem::remove(folder_ / "new");
          // A successful replacing job has overwritten existing, so its bytes are restored for the
          // next case.
          WriteFile(folder_ / "existing", kExisting);
          continue;
        }
        ++failed;
        EXPECT_EQ(hr, f.status) << what;
        EXPECT_EQ(folder_.Names(), before) << what;
        EXPECT_EQ(ReadFile(folder_ / "existing"), kExisting) << what;
      }
    }
  }
  // 12 faults, 4 jobs and 2 ways give 96 runs; at least 51 must fail, so most planted faults are
  // reached.
  EXPECT_GE(failed, 51);
}

TEST_F(FileSafety, AJobKilledMidFileLeavesTheFolderAsItWas) {
  const auto before = folder_.Names();
  for (const Job job : {kEncryptNew, kDecryptReplacing}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The job runs only in the child, so the kill ends just that process.
      RecordingFiles files;
      files.before_write = [](int n) {
        if (n == 3) ::raise(SIGKILL);
      };
      // If the kill never came, the child exits normally and the signal check below fails.
      Run(job, files);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The parent checks that the child died by SIGKILL before inspecting the folder.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "job " << job;
    EXPECT_EQ(folder_.Names(), before) << "job " << job;
    EXPECT_EQ(ReadFile(folder_ / "existing"), kExisting) << "job " << job;
  }
}

TEST_F(FileSafety, ACancelledJobStopsAndLosesNothing) {
  const auto before = folder_.Names();
  for (const Offers offers : kFileSystems) {
    for (const Job job : {kEncryptNew, kDecryptReplacing}) {
      Progress progress;
      RecordingFiles files({}, offers);
      files.before_write = [&](int n) {
        // The cancel comes at the second write, in the middle of the job.
        if (n == 2) progress.cancelled = true;
      };
      EXPECT_EQ(Run(job, files, progress), E_ABORT) << Describe(offers);
      EXPECT_EQ(folder_.Names(), before) << Describe(offers);
      EXPECT_EQ(ReadFile(folder_ / "existing"), kExisting) << Describe(offers);
      RecordingFiles later({}, offers);
      // progress is still cancelled, so a later job aborts before it creates any file.
      EXPECT_EQ(Run(kDecryptNew, later, progress), E_ABORT) << "a cancel holds for later calls";
      EXPECT_EQ(later.calls(FileCall::kCreateUnnamed), 0);
    }
  }
}

// Once every byte is written the job is being committed: a cancel then
// comes too late, and the job completes rather than lose a replaced file.
TEST_F(FileSafety, ACancelDuringTheCommitLetsTheJobComplete) {
  Progress progress;
  RecordingFiles files;
  // The cancel comes at the flush, once every byte is written; the job still completes and
  // existing takes the new bytes.
  files.before_flush = [&] { progress.cancelled = true; };
  EXPECT_EQ(Run(kDecryptReplacing, files, progress), S_OK);
  EXPECT_EQ(ReadFile(folder_ / "existing"), PatternBytes(kPlainLength));
}

TEST_F(FileSafety, NamesUpToTheFileSystemsLimitRoundTrip) {
  // The temporary name is ".qel-" plus 8 plus ".part", 18 characters, so it fits beside the
  // 254-character target.
  const std::string name = std::string(246, 'n') + ".avi";  // 250 characters; 254 with ".qel"
  WriteFile(folder_ / name, PatternBytes(1000));
  for (const Offers offers : kFileSystems) {
    RecordingFiles files({}, offers);
    Progress progress;
    // The same RecordingFiles serves both jobs.
    ASSERT_EQ(EncryptFile(kKey, folder_ / name, folder_ / (name + ".qel"), progress, QuickKdf(), files), S_OK);
    ASSERT_EQ(DecryptFile(kKey, folder_ / (name + ".qel"), folder_ / "back", progress, {}, files), S_OK);
    EXPECT_EQ(ReadFile(folder_ / "back"), PatternBytes(1000));
    std::filesystem::remove(folder_ / "back");
  }
}

// Opening the source, the target's folder or looking up the target's name
// fails the job before anything is written, with the status of that call.
TEST_F(FileSafety, AFaultOpeningTheSourceOrTheFolderFailsBeforeWork) {
  struct Case {
    const char* what;
    FileCall call;
    int error;
    HRESULT expected;
  } cases[] = {
      {"the source cannot be read", FileCall::kOpenForReading, EIO, HResultFromWin32(ERROR_READ_FAULT)},
      {"the source is denied", FileCall::kOpenForReading, EACCES, HResultFromWin32(ERROR_ACCESS_DENIED)},
      {"the folder is denied", FileCall::kOpenFolder, EACCES, QEL_E_TARGET_FOLDER_DENIED},
      {"the folder is gone", FileCall::kOpenFolder, ENOENT, QEL_E_NO_TARGET_FOLDER},
      {"looking up the target fails", FileCall::kStatAt, EIO, HResultFromWin32(ERROR_WRITE_FAULT)},
  };
  const auto before = folder_.Names();
  for (const Case& c : cases) {
    for (const Job job : {kEncryptNew, kDecryptReplacing}) {
      // The call fails with the case's error on every use.
      RecordingFiles files({c.call, qel_test::kEveryUse, c.error});
      EXPECT_EQ(Run(job, files), c.expected) << c.what << ", job " << job;
      // Nothing read and no key derived: these checks come before the key derivation and before
      // the source is read.
      EXPECT_EQ(files.calls(FileCall::kRead), 0) << c.what << ": nothing of the source is read";
      EXPECT_EQ(master_keys_.derived(), 0) << c.what << ": no key is derived";
      EXPECT_EQ(files.calls(FileCall::kWrite), 0) << c.what;
      EXPECT_EQ(folder_.Names(), before) << c.what;
      EXPECT_EQ(ReadFile(folder_ / "existing"), kExisting) << c.what;
    }
  }
}

// The target's folder is checked before any of the source is read.
TEST_F(FileSafety, AFolderThatCannotTakeTheTargetFailsBeforeWork) {
  // The first creation of an unnamed file fails. Since nothing may be read and no key derived,
  // that creation comes before any of the source is read.
  struct Case {
    const char* what;
    int error;
    HRESULT expected;
  } cases[] = {
      {"no permission", EACCES, QEL_E_TARGET_FOLDER_DENIED},
      {"read-only file system", EROFS, QEL_E_TARGET_FOLDER_DENIED},
      {"no space for a new file", ENOSPC, HResultFromErrno(ENOSPC)},
  };
  const auto before = folder_.Names();
  for (const Case& c : cases) {
    for (const Job job : {kEncryptNew, kDecryptNew}) {
      RecordingFiles files({FileCall::kCreateUnnamed, 1, c.error});
      EXPECT_EQ(Run(job, files), c.expected) << c.what;
      EXPECT_EQ(files.calls(FileCall::kRead), 0) << c.what << ": nothing of the source is read";
      EXPECT_EQ(master_keys_.derived(), 0) << c.what << ": no key is derived";
      EXPECT_EQ(files.calls(FileCall::kWrite), 0) << c.what;
      EXPECT_EQ(folder_.Names(), before) << c.what;
    }
  }
}

// The texts users read for each refusal, as docs/file-safety.md quotes them.
TEST(FileSafetyTexts, AreTheDocumentedOnes) {
  // Each refusal's status and the exact text DescribeStatus gives for it.
  const std::pair<HRESULT, const char*> texts[] = {
      {QEL_E_NO_TARGET_FOLDER, "The target's folder does not exist."},
      {QEL_E_TARGET_FOLDER_DENIED, "The target's folder cannot be written to."},
      {QEL_E_TARGET_IS_FOLDER, "The target is a folder."},
      {QEL_E_TARGET_EXISTS, "The target exists."},
      {QEL_E_TARGET_NOT_FILE, "The target exists and is not a regular file."},
      {QEL_E_SAME_FILE, "The source and the target are the same file."},
      {QEL_E_SOURCE_CHANGED, "The source file changed while it was being read."},
  };
  for (const auto& [status, text] : texts) EXPECT_EQ(DescribeStatus(status), text);
}

}  // namespace
