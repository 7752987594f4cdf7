// Long reads, which open runs of whole chunks on two threads, and reads in
// order, which have the next chunk opened ahead, give exactly the plain
// bytes, and refuse a damaged chunk every time it is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "component/decrypting_reader.h"
#include "component/file_crypter.h"
#include "component/random_access_source.h"
#include "contracts/zr_crypto_status.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace qel;
using qel_test::PatternBytes;
using qel_test::ReadFile;
using qel_test::TempFolder;
using qel_test::WriteFile;

constexpr char kKey[] = "long read key";
constexpr std::uint64_t kChunk = kChunkSize;

class LongRead : public ::testing::Test {
 protected:
  std::unique_ptr<DecryptingReader> Protect(std::size_t plain_length, std::size_t damaged_chunk = SIZE_MAX) {
    WriteFile(folder_ / "plain", PatternBytes(plain_length));
    EncryptOptions options;
    options.kdf.log2_n = kMinLog2N;
    Progress progress;
    EXPECT_EQ(EncryptFile(kKey, folder_ / "plain", folder_ / "sealed.qel", progress, options), S_OK);
    if (damaged_chunk != SIZE_MAX) {
      auto sealed = ReadFile(folder_ / "sealed.qel");
      sealed[kHeaderSize + damaged_chunk * kSealedChunkSize + 100] ^= 0x01;
      WriteFile(folder_ / "sealed.qel", sealed);
    }
    std::unique_ptr<DecryptingReader> file;
    EXPECT_EQ(DecryptingReader::Open(folder_ / "sealed.qel", file), S_OK);
    EXPECT_EQ(file->Unlock(kKey), S_OK);
    return file;
  }

  TempFolder folder_;
};

TEST_F(LongRead, GivesExactlyThePlainBytes) {
  struct Case {
    const char* what;
    std::uint64_t plain_length, position, length;
  } cases[] = {
      {"whole file, last chunk full", 8 * kChunk, 0, 8 * kChunk},
      {"whole file, last chunk short", 8 * kChunk + 5, 0, 8 * kChunk + 5},
      {"unaligned start", 8 * kChunk + 5, 1, 8 * kChunk},
      {"just enough whole chunks", 9 * kChunk, kChunk, 4 * kChunk},
      {"just too few whole chunks", 9 * kChunk, kChunk + 1, 4 * kChunk},
      {"more than one run", 150 * kChunk + 17, 3, 150 * kChunk + 14},
      {"past the end", 10 * kChunk + 3, 2 * kChunk, 20 * kChunk},
  };
  for (const Case& c : cases) {
    const auto file = Protect(c.plain_length);
    const auto plain = PatternBytes(c.plain_length);
    std::vector<std::uint8_t> buffer(c.length);
    std::size_t read = 0;
    const HRESULT hr = file->ReadAt(c.position, std::span(buffer.data(), static_cast<std::uint32_t>(c.length)), read);
    const std::uint64_t expected = std::min(c.length, c.plain_length - c.position);
    EXPECT_EQ(hr, expected == c.length ? S_OK : S_FALSE) << c.what;
    ASSERT_EQ(read, expected) << c.what;
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + read, plain.begin() + c.position)) << c.what;
  }
}

TEST_F(LongRead, RefusesADamagedChunkInEitherHalfEveryTime) {
  constexpr std::uint64_t kChunks = 12;
  for (const std::size_t damaged : {std::size_t{1}, std::size_t{9}}) {
    const auto file = Protect(kChunks * kChunk + 10, damaged);
    const auto plain = PatternBytes(kChunks * kChunk + 10);
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::vector<std::uint8_t> buffer(kChunks * kChunk);
      std::size_t read = 7;
      EXPECT_EQ(file->ReadAt(0, std::span(buffer.data(), kChunks * kChunk), read), QEL_E_CORRUPT) << damaged;
      EXPECT_EQ(read, 0u);
      // A flipped byte spoils one plain byte: what the tag refused is
      // almost all plain media, and none of it may stay in the buffer.
      const auto begin = damaged * kChunk;
      std::size_t same = 0;
      for (std::size_t i = begin; i < begin + kChunk; ++i) same += buffer[i] == plain[i];
      EXPECT_LT(same, kChunk / 16) << "unauthenticated bytes of chunk " << damaged << " were left";
    }
    // The chunks around it still read.
    std::vector<std::uint8_t> buffer(kChunk);
    std::size_t read = 0;
    ASSERT_EQ(file->ReadAt((damaged + 1) * kChunk, std::span(buffer.data(), kChunk), read), S_OK);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), plain.begin() + (damaged + 1) * kChunk));
  }
}

// As a GStreamer source reads: 64 KiB blocks in order, then a jump.
TEST_F(LongRead, ReadsInOrderGiveThePlainBytesAndStillRefuseADamagedChunk) {
  constexpr std::uint64_t kLength = 6 * kChunk + 999;
  for (const std::uint64_t block : {kChunk, std::uint64_t{10000}}) {
    const auto file = Protect(kLength, 3);
    const auto plain = PatternBytes(kLength);
    std::vector<std::uint8_t> buffer(block);
    for (int pass = 0; pass < 2; ++pass) {
      for (std::uint64_t at = 0; at < kLength; at += block) {
        std::size_t read = 0;
        const HRESULT hr = file->ReadAt(at, std::span(buffer.data(), static_cast<std::uint32_t>(block)), read);
        const bool damaged = at / kChunk <= 3 && (at + block - 1) / kChunk >= 3;
        if (damaged) {
          EXPECT_EQ(hr, QEL_E_CORRUPT) << at;
          continue;
        }
        ASSERT_TRUE(SUCCEEDED(hr)) << at;
        ASSERT_EQ(read, std::min(block, kLength - at)) << at;
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + read, plain.begin() + at)) << at;
      }
    }
    std::size_t read = 0;
    ASSERT_EQ(file->ReadAt(kChunk + 5, std::span(buffer.data(), 100), read), S_OK);  // back to the start
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, plain.begin() + kChunk + 5));
  }
}

// A store whose reads fail where they touch [bad_begin, bad_end): a disk
// with a bad sector, a network that drops.
class FaultySource final : public RandomAccessSource {
 public:
  FaultySource(std::vector<std::uint8_t> bytes, std::uint64_t bad_begin, std::uint64_t bad_end)
      : bytes_(std::move(bytes)), bad_begin_(bad_begin), bad_end_(bad_end) {}
  HRESULT Length(std::uint64_t& length) const override { return bytes_.Length(length); }
  HRESULT ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& read) const override {
    read = 0;
    if (offset < bad_end_ && offset + buffer.size() > bad_begin_) return HResultFromErrno(EIO);
    return bytes_.ReadAt(offset, buffer, read);
  }

 private:
  MemorySource bytes_;
  const std::uint64_t bad_begin_, bad_end_;
};

// A read fault of the store fails the reads that need its bytes, with its
// own status, and nothing else.
TEST_F(LongRead, AReadFaultOfTheSourceFailsOnlyTheReadsThatNeedIt) {
  constexpr std::uint64_t kLength = 8 * kChunk;
  Protect(kLength);
  const std::uint64_t bad = kHeaderSize + 5 * kSealedChunkSize + 10;  // in chunk 5
  std::unique_ptr<DecryptingReader> file;
  ASSERT_EQ(
      DecryptingReader::Open(std::make_unique<FaultySource>(ReadFile(folder_ / "sealed.qel"), bad, bad + 1), file),
      S_OK);
  ASSERT_EQ(file->Unlock(kKey), S_OK);
  const auto plain = PatternBytes(kLength);
  std::vector<std::uint8_t> buffer(kLength);
  struct Case {
    std::uint64_t at, length;
    bool touches_fault;
  } cases[] = {
      {0, 5 * kChunk, false},   // a long read up to the bad chunk
      {5 * kChunk, 100, true},  // inside it
      {0, kLength, true},       // a long read across it
      {6 * kChunk, 2 * kChunk, false},
      {4 * kChunk + 7, 10, false},
  };
  for (const Case& c : cases) {
    std::size_t read = 7;
    const HRESULT hr = file->ReadAt(c.at, std::span(buffer.data(), static_cast<std::uint32_t>(c.length)), read);
    if (c.touches_fault) {
      EXPECT_EQ(hr, HResultFromErrno(EIO)) << c.at;
      continue;
    }
    ASSERT_EQ(hr, S_OK) << c.at;
    ASSERT_EQ(read, c.length) << c.at;
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + read, plain.begin() + c.at)) << c.at;
  }
}

}  // namespace
