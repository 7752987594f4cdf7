/*
 * Tests the file crypter end to end through EncryptFile and DecryptFile, and in one case through
 * the COM object: round trips over lengths around chunk boundaries, key text, fresh randomness per
 * encryption, the failure statuses and what they leave on disk, and the progress counts. Each test
 * works in its own TempFolder, so Names() shows exactly what a call left behind. One Progress is
 * passed by reference to a job and read by anyone polling it. Its counts are KiB of plain bytes
 * while the total fits in 32 bits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <thread>

#include "com/activation.h"
#include "com/apartment.h"
#include "com/com_ref.h"
#include "component/file_crypter.h"
#include "contracts/ZRCryptoTypes.h"
#include "contracts/zr_crypto_status.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace qel;
using qel_test::PatternBytes;
using qel_test::ReadFile;
using qel_test::TempFolder;
using qel_test::WriteFile;

constexpr const char* kKey = "crypter test key";

// A small work factor keeps these tests quick; the format is the same.
EncryptOptions QuickKdf() {
  EncryptOptions options;
  options.kdf.log2_n = kMinLog2N;
  return options;
}

// The parameter is the plain length in bytes; the lambda in the instantiation turns it into the
// test's name.
class RoundTrip : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RoundTrip, DecryptGivesBackTheSameBytes) {
  TempFolder folder;
  const auto plain = PatternBytes(GetParam());
  WriteFile(folder / "clip.avi", plain);
  Progress progress;
  ASSERT_EQ(EncryptFile(kKey, folder / "clip.avi", folder / "clip.avi.qel", progress, QuickKdf()), S_OK);
  EXPECT_EQ(progress.done, progress.total);
  // The plain file is removed first, so DecryptFile has to create it anew and the comparison shows
  // the bytes came from the protected file.
  std::filesystem::remove(folder / "clip.avi");
  ASSERT_EQ(DecryptFile(kKey, folder / "clip.avi.qel", folder / "clip.avi", progress), S_OK);
  EXPECT_EQ(ReadFile(folder / "clip.avi"), plain);
  // The same Progress was used by the encryption, so the decryption restarts its counts rather
  // than adding to them. The total is the length in KiB rounded up: 0 bytes give 0, 1 byte gives
  // 1, 1025 bytes give 2.
  EXPECT_EQ(progress.total, static_cast<std::int32_t>((plain.size() + 1023) / 1024));
  EXPECT_EQ(progress.done, progress.total);
  // Only the two expected names remain: neither job leaves a temporary file.
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"clip.avi", "clip.avi.qel"}));
}

constexpr std::size_t kChunk = kChunkSize;
// Lengths are chosen around boundaries: empty, one byte, each side of one chunk, a partial third
// chunk, and each side of multiples of 16 chunks with an odd tail.
INSTANTIATE_TEST_SUITE_P(Lengths, RoundTrip,
                         ::testing::Values(0, 1, kChunk - 1, kChunk, kChunk + 1, 2 * kChunk + 7, 16 * kChunk,
                                           16 * kChunk + 1, 3 * 16 * kChunk + 12345),
                         [](const auto& info) { return std::to_string(info.param) + "_bytes"; });

// Keys are taken as byte strings: empty, whitespace only, non-ASCII UTF-8 and 300 bytes all work,
// and one appended byte gives QEL_E_WRONG_KEY. Each round writes a.mp3.qel and out again, so the
// default options replace an existing target.
TEST(Crypter, AnyKeyTextWorksAndOnlyTheSameTextOpens) {
  TempFolder folder;
  WriteFile(folder / "a.mp3", PatternBytes(1000));
  for (const std::string& key :
       std::vector<std::string>{"", " ", "key with spaces ", "Grüße 🎬", std::string(300, 'k')}) {
    Progress progress;
    ASSERT_EQ(EncryptFile(key, folder / "a.mp3", folder / "a.mp3.qel", progress, QuickKdf()), S_OK) << key;
    EXPECT_EQ(DecryptFile(key + "x", folder / "a.mp3.qel", folder / "out", progress), QEL_E_WRONG_KEY) << key;
    ASSERT_EQ(DecryptFile(key, folder / "a.mp3.qel", folder / "out", progress), S_OK) << key;
    EXPECT_EQ(ReadFile(folder / "out"), PatternBytes(1000));
  }
}

TEST(Crypter, EachEncryptionUsesFreshRandomValues) {
  TempFolder folder;
  WriteFile(folder / "a.mp3", PatternBytes(100));
  Progress progress;
  ASSERT_EQ(EncryptFile(kKey, folder / "a.mp3", folder / "one.qel", progress, QuickKdf()), S_OK);
  ASSERT_EQ(EncryptFile(kKey, folder / "a.mp3", folder / "two.qel", progress, QuickKdf()), S_OK);
  // The same key and plain bytes give two different files, so some value differs between calls.
  EXPECT_NE(ReadFile(folder / "one.qel"), ReadFile(folder / "two.qel"));
}

// Every failure returns its status, leaves an existing target as it was and
// leaves no temporary file behind.
TEST(Crypter, FailuresLeaveNothingBehind) {
  TempFolder folder;
  WriteFile(folder / "good.mp3", PatternBytes(70000));
  Progress progress;
  ASSERT_EQ(EncryptFile(kKey, folder / "good.mp3", folder / "good.qel", progress, QuickKdf()), S_OK);
  auto corrupt = ReadFile(folder / "good.qel");
  // One flipped bit near the end damages the sealed data rather than the header, so the case below
  // expects QEL_E_CORRUPT, not a wrong key.
  corrupt[corrupt.size() - 100] ^= 1;
  WriteFile(folder / "corrupt.qel", corrupt);
  // Plain bytes under a .qel name: the content, not the extension, gives QEL_E_NOT_PROTECTED.
  WriteFile(folder / "plain.qel", PatternBytes(500));
  std::filesystem::create_directory(folder / "folder");
  // The link's target is relative, so it resolves to the folder beside it.
  std::filesystem::create_directory_symlink("folder", folder / "link-to-folder");
  const auto existing = PatternBytes(33, 9);
  WriteFile(folder / "target", existing);
  // Every case must leave exactly these names, and target with its original bytes.
  const auto before = folder.Names();

  // The encrypt flag picks EncryptFile or DecryptFile. Among the expected statuses, a missing
  // folder on the path (no/target, or target/x under a file) gives QEL_E_NO_TARGET_FOLDER, a
  // trailing slash or a link to a folder gives QEL_E_TARGET_IS_FOLDER, and a 256-character name
  // gives ERROR_FILENAME_EXCED_RANGE.
  struct Case {
    const char* what;
    bool encrypt;
    std::string key, source, target;
    HRESULT expected;
  } cases[] = {
      {"missing source", true, kKey, folder / "none.mp3", folder / "target", HResultFromWin32(ERROR_FILE_NOT_FOUND)},
      {"source is a folder", true, kKey, folder / "folder", folder / "target", HResultFromWin32(ERROR_DIRECTORY)},
      {"empty target", true, kKey, folder / "good.mp3", "", QEL_E_NO_TARGET},
      {"target is the source", true, kKey, folder / "good.mp3", folder / "good.mp3", QEL_E_SAME_FILE},
      {"target folder missing", true, kKey, folder / "good.mp3", folder / "no/target", QEL_E_NO_TARGET_FOLDER},
      {"target folder is a file", false, kKey, folder / "good.qel", folder / "target/x", QEL_E_NO_TARGET_FOLDER},
      {"target is a folder", true, kKey, folder / "good.mp3", folder / "folder", QEL_E_TARGET_IS_FOLDER},
      {"target names a folder", false, kKey, folder / "good.qel", folder / "folder/", QEL_E_TARGET_IS_FOLDER},
      {"target links to a folder", false, kKey, folder / "good.qel", folder / "link-to-folder", QEL_E_TARGET_IS_FOLDER},
      {"target name too long", true, kKey, folder / "good.mp3", folder / std::string(256, 'n'),
       HResultFromWin32(ERROR_FILENAME_EXCED_RANGE)},
      {"wrong key", false, "other", folder / "good.qel", folder / "target", QEL_E_WRONG_KEY},
      {"corrupt source", false, kKey, folder / "corrupt.qel", folder / "target", QEL_E_CORRUPT},
      {"not protected", false, kKey, folder / "plain.qel", folder / "target", QEL_E_NOT_PROTECTED},
      {"decrypt onto itself", false, kKey, folder / "good.qel", folder / "good.qel", QEL_E_SAME_FILE},
  };
  for (const Case& c : cases) {
    const HRESULT hr = c.encrypt ? EncryptFile(c.key, c.source, c.target, progress, QuickKdf())
                                 : DecryptFile(c.key, c.source, c.target, progress);
    // DescribeStatus is printed with any mismatch, so the failure shows the text a user would
    // read.
    EXPECT_EQ(hr, c.expected) << c.what << ": " << DescribeStatus(hr);
    EXPECT_EQ(folder.Names(), before) << c.what;
    // Even the cases that name target must leave its bytes as they were, so a refusal never
    // replaces it.
    EXPECT_EQ(ReadFile(folder / "target"), existing) << c.what;
    EXPECT_FALSE(DescribeStatus(hr).empty());
  }
}

// The object tells which side its last file call failed on, since the
// statuses are the same for reading and writing.
TEST(Crypter, TellsWhichSideTheLastCallFailedOn) {
  // COM is entered before the inner scope and left after it, so both ComRefs are released while
  // COM is still initialised.
  CoInitialize();
  {
    ComRef<IZRCryptoKeyBytesControl> crypter;
    ASSERT_EQ(CoCreateInstance(CLSID_ZRCryptoSource, nullptr, CLSCTX_INPROC_SERVER, IID_IZRCryptoKeyBytesControl,
                               crypter.PutVoid()),
              S_OK);
    ComRef<IZRCryptoFailedSide> sides;
    // As queries the same object for the failed-side interface, so GetFailedSide reports on the
    // calls made through crypter.
    ASSERT_EQ(crypter.As(sides), S_OK);
    TempFolder folder;
    WriteFile(folder / "a.mp3", PatternBytes(1000));
    struct Case {
      const char* what;
      std::string source, target;
      bool fails;
      std::uint32_t side;
    } cases[] = {
        {"the source is missing", folder / "missing.mp3", folder / "a.qel", true, ZRCRYPTO_FAILED_SOURCE},
        {"the target's folder is missing", folder / "a.mp3", folder / "nowhere/a.qel", true, ZRCRYPTO_FAILED_TARGET},
        {"the source is a folder", folder.path().string(), folder / "b.qel", true, ZRCRYPTO_FAILED_SOURCE},
        {"the target is a folder", folder / "a.mp3", folder.path().string(), true, ZRCRYPTO_FAILED_TARGET},
        {"nothing fails", folder / "a.mp3", folder / "a.qel", false, ZRCRYPTO_FAILED_SOURCE},
    };
    // The key goes in as raw bytes with an explicit length; the terminating zero is not passed.
    const auto key = reinterpret_cast<const std::uint8_t*>(kKey);
    for (const Case& c : cases) {
      const HRESULT hr = crypter->EncryptFileWithKeyBytes(key, static_cast<std::uint32_t>(std::strlen(kKey)),
                                                          c.source.c_str(), c.target.c_str(), ZRCRYPTO_KEEP_EXISTING);
      // Only whether the call failed is checked, not which status it returned.
      EXPECT_EQ(FAILED(hr), c.fails) << c.what;
      // Preset, so a GetFailedSide that does not write side shows as a mismatch.
      std::uint32_t side = 99;
      ASSERT_EQ(sides->GetFailedSide(&side), S_OK);
      // After the last case, which succeeds, the object reports the source side, so the target
      // side from an earlier failure does not stay.
      EXPECT_EQ(side, c.side) << c.what;
    }
  }
  CoUninitialize();
}

// The total is the length in KiB while that fits in an int32. (2 TiB - 1024) bytes is 2^31 - 1
// KiB, which is INT32_MAX. At 2 TiB, 2^31 KiB would overflow, and the expected total is 1 << 30.
TEST(Progress, CountsFitIn32BitsForAnyLength) {
  struct Case {
    std::uint64_t bytes;
    std::int32_t total;
  } cases[] = {
      {0, 0},
      {1, 1},
      {1024, 1},
      {1025, 2},
      {std::uint64_t{1} << 40, 1 << 30},  // 1 TiB in KiB
      {(std::uint64_t{2} << 40) - 1024, INT32_MAX},
      {std::uint64_t{2} << 40, 1 << 30},  // 2 TiB: KiB no longer fits
      {kMaxPlainLength, 1 << 30},
  };
  for (const Case& c : cases) {
    Progress progress;
    progress.Start(c.bytes);
    EXPECT_EQ(progress.total, c.total) << c.bytes;
    // Half the bytes give about half the total, allowing one unit for rounding.
    progress.Advance(c.bytes / 2);
    EXPECT_NEAR(progress.done, c.total / 2.0, 1.0) << c.bytes;
    // Finish sets done to total, however much was advanced.
    progress.Finish();
    EXPECT_EQ(progress.done, progress.total);
  }
}

TEST(Crypter, ProgressIsConsistentWhilePolledFromAnotherThread) {
  TempFolder folder;
  WriteFile(folder / "big.mpg", PatternBytes(24 << 20));
  Progress progress;
  std::atomic<bool> running{true};
  bool consistent = true;
  std::int32_t last_done = 0;
  std::thread poller([&] {
    while (running) {
      // done first: it moves only once total is set, so a poller preempted
      // between the two reads still sees a pair the job had.
      const std::int32_t done = progress.done;
      const std::int32_t total = progress.total;
      // 24 MiB is 24 * 1024 KiB, so only that total is the job's. Until then the poller may see a
      // fresh Progress, whose counts are only checked for being non-negative and in order.
      if (total < 0 || done < 0 || done > total || (total == 24 * 1024 && done < last_done)) consistent = false;
      if (total == 24 * 1024) last_done = done;
    }
  });
  const HRESULT hr = EncryptFile(kKey, folder / "big.mpg", folder / "big.mpg.qel", progress, QuickKdf());
  // The poller stops only after EncryptFile returns. It is joined before consistent is read, so
  // its last write is seen.
  running = false;
  poller.join();
  ASSERT_EQ(hr, S_OK);
  EXPECT_TRUE(consistent);
  EXPECT_EQ(progress.total, 24 * 1024);
  EXPECT_EQ(progress.done, 24 * 1024);
}

}  // namespace
