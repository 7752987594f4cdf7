// Where the target's file system is not known to take writes in any order
// (no unnamed files, or FUSE: fusefat mixes up writes past the end), the
// target is written front to back; elsewhere both threads write their
// batches as they are ready.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "component/atomic_file.h"
#include "component/file_crypter.h"
#include "tests/component/recording_files.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace qel;
using qel_test::Offers;
using qel_test::PatternBytes;
using qel_test::ReadFile;
using qel_test::RecordingFiles;
using qel_test::TempFolder;
using qel_test::WriteFile;

constexpr char kKey[] = "write order key";
constexpr std::size_t kPlainLength = 24 * 16 * kChunkSize + 77;  // many batches for two threads
constexpr std::int64_t kFuseKind = 0x65735546;

bool Increasing(const std::vector<std::uint64_t>& offsets) {
  return std::adjacent_find(offsets.begin(), offsets.end(), std::greater_equal<>()) == offsets.end();
}

bool InOrderTarget(const std::string& path, FileSystem& files) {
  AtomicFile target;
  EXPECT_EQ(AtomicFile::Create(path, Existing::kReplace, Durability::kWhenReplacing, files, target), S_OK) << path;
  return target.writes_in_order();
}

// Encrypts `source` into `folder`, then decrypts it back there, through
// files with `offers`; where the writes must come in order, each job's do.
void RoundTrip(const std::string& source, const std::string& folder, Offers offers, bool in_order,
               const std::string& what) {
  EncryptOptions options;
  options.kdf.log2_n = kMinLog2N;
  for (const bool encrypt : {true, false}) {
    RecordingFiles files({}, offers);
    Progress progress;
    const HRESULT hr = encrypt ? EncryptFile(kKey, source, folder + "/clip.qel", progress, options, files)
                               : DecryptFile(kKey, folder + "/clip.qel", folder + "/clip.back", progress, {}, files);
    ASSERT_EQ(hr, S_OK) << what;
    if (in_order) {
      EXPECT_TRUE(Increasing(files.write_offsets())) << what << (encrypt ? ", encrypting" : ", decrypting");
    }
  }
  EXPECT_EQ(ReadFile(folder + "/clip.back"), PatternBytes(kPlainLength)) << what;
  std::filesystem::remove(folder + "/clip.qel");
  std::filesystem::remove(folder + "/clip.back");
}

TEST(WriteOrder, TheTargetsFileSystemDecides) {
  struct Case {
    const char* what;
    Offers offers;
    bool in_order;
  } cases[] = {
      {"the test folder's own, with unnamed files", {true, 0}, false},
      {"without unnamed files", {false, 0}, true},
      {"through FUSE", {true, kFuseKind}, true},
  };
  TempFolder folder;
  WriteFile(folder / "clip.avi", PatternBytes(kPlainLength));
  for (const Case& c : cases) {
    RecordingFiles files({}, c.offers);
    EXPECT_EQ(InOrderTarget(folder / "new", files), c.in_order) << c.what;
    RoundTrip(folder / "clip.avi", folder.path(), c.offers, c.in_order, c.what);
  }
}

// A FAT image served by fusefat, as a user's USB stick may be.
class FatThroughFuse {
 public:
  explicit FatThroughFuse(const TempFolder& folder) : image_(folder / "fat.img"), mount_point_(folder / "fat") {
    std::filesystem::create_directory(mount_point_);
    WriteFile(image_, {});
    std::filesystem::resize_file(image_, 64 << 20);
    mounted_ = Run("mkfs.vfat '" + image_ + "'") && Run("fusefat -o rw+ '" + image_ + "' '" + mount_point_ + "'");
  }
  ~FatThroughFuse() {
    if (mounted_) Run("fusermount -u '" + mount_point_ + "'");
  }
  bool mounted() const { return mounted_; }
  const std::string& path() const { return mount_point_; }

 private:
  static bool Run(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()) == 0; }

  std::string image_, mount_point_;
  bool mounted_ = false;
};

// The real path, on the real FUSE: the kind that fstatfs gives decides.
TEST(WriteOrder, AFatFileSystemThroughFuseIsWrittenInOrderAndGetsTheExactBytes) {
  TempFolder folder;
  WriteFile(folder / "clip.avi", PatternBytes(kPlainLength));
  const FatThroughFuse fat(folder);
  if (!fat.mounted()) GTEST_SKIP() << "fusefat and mkfs.vfat (tools/setup.sh test) and /dev/fuse are needed";
  RecordingFiles files;
  EXPECT_TRUE(InOrderTarget(fat.path() + "/new", files));
  RoundTrip(folder / "clip.avi", fat.path(), {}, true, "FAT through fusefat");
}

}  // namespace
