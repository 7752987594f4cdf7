// A rekey replaces the only copy of a file: whatever fails, and wherever it
// is killed, the file is left whole, opened by the old key or the new.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "component/file_crypter.h"
#include "component/file_rekeyer.h"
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

// Two different keys, so Opens can tell which one the file holds after a rekey.
constexpr char kOldKey[] = "old rekey key", kNewKey[] = "new rekey key";
// Five whole chunks and 17 bytes more, so the last chunk is short.
constexpr std::size_t kPlainLength = 5 * kChunkSize + 17;
// Each case runs once with unnamed files and once with CreateUnnamed reporting EOPNOTSUPP, so both
// ways of writing the new file are tried.
constexpr Offers kFileSystems[] = {{true}, {false}};

class RekeySafety : public ::testing::Test {
 protected:
  // Removing the plain file leaves the sealed file alone in the folder, and its bytes are kept so
  // every failure can be checked against them.
  void SetUp() override {
    WriteFile(folder_ / "clip.avi", PatternBytes(kPlainLength));
    EncryptOptions options;
    options.kdf.log2_n = kMinLog2N;
    Progress progress;
    ASSERT_EQ(EncryptFile(kOldKey, folder_ / "clip.avi", File(), progress, options), S_OK);
    std::filesystem::remove(folder_ / "clip.avi");
    before_ = ReadFile(File());
  }

  std::string File() const { return folder_ / "clip.avi.qel"; }

  // The key text is replaced by kNewKey; kMinLog2N keeps the key derivation at its smallest cost,
  // and `side` receives the side that failed.
  HRESULT Rekey(FileSystem& files, FailedSide* side = nullptr) {
    MasterKeys master_keys;
    RekeyOptions options;
    options.plan.key_text = KeyTextChange::kReplace;
    options.kdf.log2_n = kMinLog2N;
    options.opening = options.writing = &master_keys;
    options.failed_side = side;
    return RekeyFile(kOldKey, kNewKey, File(), options, files);
  }

  // The plain output is removed at once; only S_OK counts as opening.
  bool Opens(const char* key) {
    Progress progress;
    const HRESULT hr = DecryptFile(key, File(), folder_ / "plain", progress);
    std::filesystem::remove(folder_ / "plain");
    return hr == S_OK;
  }

  TempFolder folder_;
  std::vector<std::uint8_t> before_;
};

TEST_F(RekeySafety, AFailedWriteCopyFlushLinkOrRenameLosesNothing) {
  struct Fault {
    const char* what;
    FileCall call;
    int error;
  } faults[] = {
      {"disk full at the header", FileCall::kWrite, ENOSPC},
      {"disk full in the copy", FileCall::kCopyRange, ENOSPC},
      {"I/O error in the copy", FileCall::kCopyRange, EIO},
      {"the mode cannot be set", FileCall::kSetMode, EIO},
      {"the flush fails", FileCall::kFlush, EIO},
      {"the close fails", FileCall::kClose, EIO},
      {"the link fails", FileCall::kLink, ENOSPC},
      {"the rename fails", FileCall::kRename, EIO},
  };
  // Taken before any rekey: each failed case must leave exactly these names, with no extra file
  // beside the original.
  const auto names = folder_.Names();
  int failed = 0;
  for (const Offers offers : kFileSystems) {
    for (const Fault& f : faults) {
      const std::string what = std::string(f.what) + (offers.unnamed_files ? ", unnamed" : ", stand-in name");
      // fail_at 1: the first use of the chosen call fails.
      RecordingFiles files({f.call, 1, f.error}, offers);
      // Preset to kSource, so the check below shows that the rekey itself reported kTarget.
      FailedSide side = FailedSide::kSource;
      const HRESULT hr = Rekey(files, &side);
      // This way of writing makes no such call: the rekey went through.
      if (files.calls(f.call) == 0) {
        EXPECT_EQ(hr, S_OK) << what;
        // The rekey succeeded under the new key, so the old bytes are written back for the next
        // case.
        WriteFile(File(), before_);
        continue;
      }
      ++failed;
      EXPECT_TRUE(FAILED(hr)) << what;
      EXPECT_EQ(side, FailedSide::kTarget) << what;
      EXPECT_EQ(ReadFile(File()), before_) << what;
      EXPECT_EQ(folder_.Names(), names) << what;
    }
  }
  // Eight faults on two file systems make 16 cases; at most one may pass without reaching its
  // call.
  EXPECT_GE(failed, 15);
  EXPECT_TRUE(Opens(kOldKey));
}

// Killed before the header is written, before the new file is flushed, and
// before its folder is flushed, which is after the rename.
TEST_F(RekeySafety, KilledAtEachStepLeavesTheOldFileOrTheNew) {
  struct Point {
    const char* what;
    int write, flush;  // the call to be killed before; 0 for none
    bool renamed;
  } points[] = {
      {"before the header", 1, 0, false},
      {"before the file's flush", 0, 1, false},
      {"before the folder's flush", 0, 2, true},
  };
  for (const Point& p : points) {
    // Each point starts again from the file under the old key.
    WriteFile(File(), before_);
    // Each point runs in a forked child, so SIGKILL ends the rekey partway without ending the
    // test; the parent then checks what was left.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      RecordingFiles files;
      files.before_write = [&](int n) {
        if (n == p.write) ::raise(SIGKILL);
      };
      int flushes = 0;
      files.before_flush = [&] {
        // Counts every Flush, file or folder: flush 1 is the new file's, flush 2 the folder's
        // after the rename.
        if (++flushes == p.flush) ::raise(SIGKILL);
      };
      Rekey(files);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A normal exit would mean the rekey finished without reaching the point.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << p.what;
    // Before the rename only the old key opens the file, after it only the new one, and either way
    // clip.avi.qel is the folder's only name.
    EXPECT_EQ(Opens(kOldKey), !p.renamed) << p.what;
    EXPECT_EQ(Opens(kNewKey), p.renamed) << p.what;
    EXPECT_EQ(folder_.Names(), std::vector<std::string>{"clip.avi.qel"}) << p.what;
  }
}

}  // namespace
