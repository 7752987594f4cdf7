// Several threads reading one file: each gets exactly the plain bytes, the
// threads unseal different chunks at the same time, and a chunk is unsealed
// once however many readers need it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "component/decrypting_reader.h"
#include "component/file_crypter.h"
#include "component/master_keys.h"
#include "component/protected_header.h"
#include "contracts/zr_crypto_status.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace qel;
using qel_test::PatternBytes;
using qel_test::ReadFile;
using qel_test::TempFolder;
using qel_test::WriteFile;

constexpr char kKey[] = "concurrent read key";
constexpr auto kDeadline = std::chrono::seconds(20);

// A protected file in memory that counts the reads of each chunk's sealed
// bytes, each of which is one unseal. A read of one of the two gated chunks
// waits, up to the deadline, until the other's has begun too.
class CountingSource final : public RandomAccessSource {
 public:
  explicit CountingSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  HRESULT Length(std::uint64_t& length) const override { return bytes_.Length(length); }
  HRESULT ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& read) const override {
    std::unique_lock hold(lock_);
    if (offset >= kHeaderSize) ++reads_[(offset - kHeaderSize) / kSealedChunkSize];
    if (offset == SealedChunkOffset(kHeaderSize, gated[0]) || offset == SealedChunkOffset(kHeaderSize, gated[1])) {
      ++gated_arrived_;
      changed_.notify_all();
      if (changed_.wait_for(hold, kDeadline, [&] { return gated_arrived_ == 2; })) ++met_;
    }
    hold.unlock();
    return bytes_.ReadAt(offset, buffer, read);
  }

  std::map<std::uint64_t, int> reads() const {
    std::lock_guard hold(lock_);
    return reads_;
  }
  // How many gated reads met the other.
  int met() const {
    std::lock_guard hold(lock_);
    return met_;
  }

  std::uint64_t gated[2] = {UINT64_MAX, UINT64_MAX};

 private:
  MemorySource bytes_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  mutable std::map<std::uint64_t, int> reads_;
  mutable int gated_arrived_ = 0;
  mutable int met_ = 0;
};

class ConcurrentRead : public ::testing::Test {
 protected:
  // Opens a file of `plain_length` bytes through `source`, which is kept.
  std::unique_ptr<DecryptingReader> Open(std::uint64_t plain_length) {
    plain_ = PatternBytes(plain_length);
    WriteFile(folder_ / "plain", plain_);
    EncryptOptions options;
    options.kdf.log2_n = kMinLog2N;
    Progress progress;
    EXPECT_EQ(EncryptFile(kKey, folder_ / "plain", folder_ / "sealed.qel", progress, options), S_OK);
    auto counting = std::make_unique<CountingSource>(ReadFile(folder_ / "sealed.qel"));
    source_ = counting.get();
    std::unique_ptr<DecryptingReader> file;
    EXPECT_EQ(DecryptingReader::Open(std::move(counting), file), S_OK);
    EXPECT_EQ(file->Unlock(kKey), S_OK);
    return file;
  }

  // Each chunk's sealed bytes were read once, the final chunk's too.
  void ExpectEachChunkUnsealedOnce(std::uint64_t chunks, const char* what) const {
    const auto reads = source_->reads();
    EXPECT_EQ(reads.size(), chunks) << what;
    for (const auto& [chunk, count] : reads) EXPECT_EQ(count, 1) << what << ", chunk " << chunk;
  }

  TempFolder folder_;
  std::vector<std::uint8_t> plain_;
  CountingSource* source_ = nullptr;  // owned by the reader
};

TEST_F(ConcurrentRead, ThreadsReadingAtRandomGetThePlainBytesAndUnsealEachChunkOnce) {
  struct Case {
    const char* what;
    std::uint64_t plain_length;
    int threads;
    std::uint64_t read_length;
  } cases[] = {
      {"two threads, within chunks", 20 * kChunkSize + 333, 2, 1000},
      {"two threads, across chunks", 20 * kChunkSize + 333, 2, 3 * kChunkSize / 2},
      {"four threads, whole chunks", 24 * kChunkSize, 4, kChunkSize},
      {"eight threads, one short chunk", 777, 8, 100},
  };
  for (const Case& c : cases) {
    const auto file = Open(c.plain_length);
    std::vector<std::thread> threads;
    std::vector<int> wrong(static_cast<std::size_t>(c.threads), 0);
    for (int t = 0; t < c.threads; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937_64 random(static_cast<std::uint64_t>(t) + 1);
        std::vector<std::uint8_t> buffer(c.read_length);
        for (int i = 0; i < 200; ++i) {
          const std::uint64_t at = random() % c.plain_length;
          std::size_t read = 0;
          const HRESULT hr = file->ReadAt(at, buffer, read);
          const std::uint64_t expected = std::min<std::uint64_t>(c.read_length, c.plain_length - at);
          if (FAILED(hr) || read != expected || !std::equal(buffer.begin(), buffer.begin() + read, plain_.begin() + at))
            ++wrong[static_cast<std::size_t>(t)];
        }
        // And every chunk, so that none is left out.
        for (std::uint64_t at = 0; at < c.plain_length; at += kChunkSize) {
          std::size_t read = 0;
          if (FAILED(file->ReadAt(at, std::span(buffer).first(1), read)) || buffer[0] != plain_[at])
            ++wrong[static_cast<std::size_t>(t)];
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < c.threads; ++t) EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << c.what << ", thread " << t;
    ExpectEachChunkUnsealedOnce(ChunkCount(c.plain_length), c.what);
  }
}

// A reader still copying out of a chunk when the cache lets it go, and
// unseals other chunks into the buffers it let go of, keeps that chunk's
// bytes.
TEST_F(ConcurrentRead, AChunkHeldWhileTheCacheLetsItGoKeepsItsBytes) {
  const std::uint64_t chunks = UnsealedChunks::kCachedChunks + 8;
  Open(chunks * kChunkSize);
  const MemorySource sealed(ReadFile(folder_ / "sealed.qel"));
  ProtectedHeader header;
  ASSERT_EQ(ReadProtectedHeader(sealed, header), S_OK);
  MasterKeys master_keys;
  SecretKey payload_key;
  ASSERT_EQ(UnlockProtectedHeader(kKey, header, master_keys, payload_key), S_OK);
  UnsealedChunks cache({sealed, header.size(), header.fields.plain_length}, payload_key, header.fields.nonce_prefix);

  std::shared_ptr<const PlainBuffer> held;
  ASSERT_EQ(cache.Get(0, held), S_OK);
  for (std::uint64_t index = 1; index < chunks; ++index) {
    std::shared_ptr<const PlainBuffer> other;
    ASSERT_EQ(cache.Get(index, other), S_OK);
    ASSERT_TRUE(std::equal(other->begin(), other->end(), plain_.begin() + PlainChunkOffset(index))) << index;
  }
  ASSERT_EQ(held->size(), kChunkSize);
  EXPECT_TRUE(std::equal(held->begin(), held->end(), plain_.begin()));
}

// The reads of chunks 1 and 2 each wait until another is under way; a
// reader that held a lock while it unseals would keep the second one out.
TEST_F(ConcurrentRead, TwoThreadsUnsealDifferentChunksAtOnce) {
  const auto file = Open(4 * kChunkSize);
  source_->gated[0] = 1;
  source_->gated[1] = 2;
  std::vector<std::uint8_t> first(kChunkSize), second(kChunkSize);
  std::size_t first_read = 0, second_read = 0;
  std::thread other([&] { file->ReadAt(kChunkSize, first, first_read); });
  file->ReadAt(2 * kChunkSize, second, second_read);
  other.join();
  EXPECT_EQ(source_->met(), 2) << "one chunk was unsealed only after the other";
  EXPECT_TRUE(std::equal(first.begin(), first.end(), plain_.begin() + kChunkSize));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), plain_.begin() + 2 * kChunkSize));
}

// Small reads in order, as a demuxer's, and long ones, as the tool's: the
// final chunk, authenticated by the unlock, is not unsealed again.
TEST_F(ConcurrentRead, ReadingAWholeFileInOrderUnsealsEachChunkOnce) {
  struct Case {
    const char* what;
    std::uint64_t plain_length, read_length;
  } cases[] = {
      {"one short chunk", 1000, 4096},
      {"two chunks", kChunkSize + 10, 4096},
      {"many chunks, small reads", 100 * kChunkSize + 7, 4096},
      {"many chunks, long reads", 100 * kChunkSize + 7, 4 << 20},
  };
  for (const Case& c : cases) {
    const auto file = Open(c.plain_length);
    std::vector<std::uint8_t> buffer(c.read_length);
    std::uint64_t at = 0;
    for (std::size_t read = 1; read > 0; at += read) ASSERT_TRUE(SUCCEEDED(file->ReadAt(at, buffer, read))) << c.what;
    EXPECT_EQ(at, c.plain_length) << c.what;
    ExpectEachChunkUnsealedOnce(ChunkCount(c.plain_length), c.what);
  }
}

}  // namespace
