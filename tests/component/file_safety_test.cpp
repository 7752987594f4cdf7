// What the file calls promise about the files they leave: exact, private
// modes; nothing left behind by a failure or a killed job; a flush where a
// crash could otherwise lose the only copy or damage a replaced file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "component/file_crypter.h"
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
constexpr std::size_t kPlainLength = 3 * 16 * kChunkSize + 1000;  // several batches

EncryptOptions QuickKdf() {
  EncryptOptions options;
  options.kdf.log2_n = kMinLog2N;
  return options;
}

// Both ways the target may be written: unnamed, or under a stand-in name.
constexpr Offers kFileSystems[] = {{true}, {false}};

std::string Describe(Offers offers) { return offers.unnamed_files ? "unnamed" : "stand-in name"; }

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A folder with a media file, its protected form and an unrelated file that
// a job may replace.
class FileSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(folder_ / "clip.avi", PatternBytes(kPlainLength));
    Progress progress;
    ASSERT_EQ(EncryptFile(kKey, folder_ / "clip.avi", folder_ / "clip.avi.qel", progress, QuickKdf()), S_OK);
    WriteFile(folder_ / "existing", kExisting);
  }

  enum Job { kEncryptNew, kEncryptReplacing, kDecryptNew, kDecryptReplacing };

  HRESULT Run(Job job, FileSystem& files) {
    Progress progress;
    return Run(job, files, progress);
  }

  HRESULT Run(Job job, FileSystem& files, Progress& progress) {
    const bool encrypt = job == kEncryptNew || job == kEncryptReplacing;
    const bool replacing = job == kEncryptReplacing || job == kDecryptReplacing;
    const std::string target = folder_ / (replacing ? "existing" : "new");
    return encrypt ? EncryptFile(kKey, folder_ / "clip.avi", target, progress, QuickKdf(), files)
                   : DecryptFile(kKey, folder_ / "clip.avi.qel", target, progress, files);
  }

  const std::vector<std::uint8_t> kExisting = PatternBytes(777, 5);
  TempFolder folder_;
};

TEST_F(FileSafety, TargetsTakeTheSourcesReadAndWriteBitsInBothDirections) {
  struct Case {
    mode_t source, expected;
  } cases[] = {
      {0600, 0600}, {0640, 0640}, {0644, 0644},  {0666, 0666},  // exact: no mask is applied
      {0400, 0400}, {0755, 0644}, {04755, 0644},                // no execute or set-id bits
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod((folder_ / "clip.avi").c_str(), c.source), 0);
    Progress progress;
    ASSERT_EQ(EncryptFile(kKey, folder_ / "clip.avi", folder_ / "out.qel", progress, QuickKdf()), S_OK);
    EXPECT_EQ(ModeOf(folder_ / "out.qel"), c.expected) << std::oct << c.source;
    ASSERT_EQ(DecryptFile(kKey, folder_ / "out.qel", folder_ / "back.avi", progress), S_OK);
    EXPECT_EQ(ModeOf(folder_ / "back.avi"), c.expected) << std::oct << c.source;
    std::filesystem::remove(folder_ / "out.qel");
    std::filesystem::remove(folder_ / "back.avi");
  }
}

TEST_F(FileSafety, TheFileBeingWrittenIsPrivateUntilComplete) {
  for (const Offers offers : kFileSystems) {
    RecordingFiles files({}, offers);
    ASSERT_EQ(Run(kDecryptReplacing, files), S_OK);
    ASSERT_FALSE(files.modes_while_written().empty());
    for (const mode_t mode : files.modes_while_written()) EXPECT_EQ(mode, 0600) << std::oct << mode;
  }
}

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
    EXPECT_EQ(files.calls(FileCall::kFlush) - files.folder_flushes(), c.file_flushes) << c.what;
    EXPECT_EQ(files.folder_flushes(), c.folder_flushes) << c.what;
    std::filesystem::remove(folder_ / "new");
  }
}

TEST_F(FileSafety, ATargetThatAppearsDuringTheJobIsReplacedSafely) {
  RecordingFiles files;
  files.before_write = [&](int n) {
    if (n == 1) WriteFile(folder_ / "new", kExisting);
  };
  ASSERT_EQ(Run(kDecryptNew, files), S_OK);
  EXPECT_EQ(ReadFile(folder_ / "new"), PatternBytes(kPlainLength));
  EXPECT_EQ(files.folder_flushes(), 1);
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"clip.avi", "clip.avi.qel", "existing", "new"}));
}

// Every planted fault fails the job with its own status and leaves the
// folder as it was, with unnamed files and with the named stand-in alike.
TEST_F(FileSafety, AFailedWriteFlushLinkOrRenameLosesNothing) {
  struct Fault {
    const char* what;
    FileCall call;
    int fail_at, error;
    HRESULT status;  // a device fault while writing is not one of reading
  } faults[] = {
      {"creating the unnamed file fails", FileCall::kCreateUnnamed, 1, EIO, HResultFromWin32(ERROR_WRITE_FAULT)},
      {"creating the stand-in fails", FileCall::kCreateNamed, 1, EIO, HResultFromWin32(ERROR_WRITE_FAULT)},
      {"disk full at the first write", FileCall::kWrite, 1, ENOSPC, HResultFromWin32(ERROR_DISK_FULL)},
      {"I/O error mid-file", FileCall::kWrite, 3, EIO, HResultFromWin32(ERROR_WRITE_FAULT)},
      {"the flush fails", FileCall::kFlush, 1, EIO, HResultFromWin32(ERROR_WRITE_FAULT)},
      {"the link fails", FileCall::kLink, 1, ENOSPC, HResultFromWin32(ERROR_DISK_FULL)},
      {"the rename fails", FileCall::kRename, 1, EIO, HResultFromWin32(ERROR_WRITE_FAULT)},
  };
  const auto before = folder_.Names();
  int failed = 0;
  for (const Offers offers : kFileSystems) {
    for (const Job job : {kEncryptNew, kEncryptReplacing, kDecryptNew, kDecryptReplacing}) {
      for (const Fault& f : faults) {
        RecordingFiles files({f.call, f.fail_at, f.error}, offers);
        const std::string what = std::string(f.what) + ", " + Describe(offers) + ", job " + std::to_string(job);
        const HRESULT hr = Run(job, files);
        if (SUCCEEDED(hr)) {  // this job never makes that call, or not that often
          std::filesystem::remove(folder_ / "new");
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
  EXPECT_GE(failed, 25);
}

TEST_F(FileSafety, AJobKilledMidFileLeavesTheFolderAsItWas) {
  const auto before = folder_.Names();
  for (const Job job : {kEncryptNew, kDecryptReplacing}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      RecordingFiles files;
      files.before_write = [](int n) {
        if (n == 3) ::raise(SIGKILL);
      };
      Run(job, files);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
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
        if (n == 2) progress.cancelled = true;
      };
      EXPECT_EQ(Run(job, files, progress), E_ABORT) << Describe(offers);
      EXPECT_EQ(folder_.Names(), before) << Describe(offers);
      EXPECT_EQ(ReadFile(folder_ / "existing"), kExisting) << Describe(offers);
      RecordingFiles later({}, offers);
      EXPECT_EQ(Run(kDecryptNew, later, progress), E_ABORT) << "a cancel holds for later calls";
      EXPECT_EQ(later.calls(FileCall::kCreateUnnamed), 0);
    }
  }
}

TEST_F(FileSafety, NamesUpToTheFileSystemsLimitRoundTrip) {
  const std::string name = std::string(246, 'n') + ".avi";  // 250 characters; 254 with ".qel"
  WriteFile(folder_ / name, PatternBytes(1000));
  for (const Offers offers : kFileSystems) {
    RecordingFiles files({}, offers);
    Progress progress;
    ASSERT_EQ(EncryptFile(kKey, folder_ / name, folder_ / (name + ".qel"), progress, QuickKdf(), files), S_OK);
    ASSERT_EQ(DecryptFile(kKey, folder_ / (name + ".qel"), folder_ / "back", progress, files), S_OK);
    EXPECT_EQ(ReadFile(folder_ / "back"), PatternBytes(1000));
    std::filesystem::remove(folder_ / "back");
  }
}

// The target's folder is checked before any of the source is read.
TEST_F(FileSafety, AFolderThatCannotTakeTheTargetFailsBeforeWork) {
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
      EXPECT_EQ(files.calls(FileCall::kWrite), 0) << c.what;
      EXPECT_EQ(folder_.Names(), before) << c.what;
    }
  }
}

}  // namespace
