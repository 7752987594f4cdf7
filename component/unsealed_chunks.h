#pragma once
// The chunks of one unlocked protected file, unsealed on demand and kept in a
// small cache. No lock is held while a chunk is unsealed, so threads reading
// different chunks unseal at once; a chunk several threads need at once is
// unsealed by one of them while the others wait for it. A helper thread
// unseals the chunks ahead of a reader that goes on in order.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "component/chunk_cipher.h"
#include "component/random_access_source.h"
#include "component/secret.h"
#include "contracts/reader_sizes.h"

namespace qel {

// Where a protected file's chunks lie: after its header, for a stream of
// `plain_length` bytes.
struct SealedChunks {
  const RandomAccessSource& file;
  std::size_t header_size;
  std::uint64_t plain_length;
};

class UnsealedChunks {
 public:
  // Chunks kept unsealed at most, besides those still being copied out.
  static constexpr std::size_t kCachedChunks = kZRCryptoCachedBytes / kChunkSize;
  // How far ahead of a reader that goes on in order the helper unseals.
  static constexpr std::uint64_t kReadAheadChunks = kZRCryptoReadAheadBytes / kChunkSize;
  // A read elsewhere shorter than this is not worth a second thread.
  static constexpr std::uint64_t kMinSharedChunks = 4;
  static_assert(kZRCryptoReadAheadBytes % kChunkSize == 0 && kReadAheadChunks < kCachedChunks,
                "read-ahead is whole chunks, and the cache keeps them until they are read");

  // `chunks.file` must outlive this. The cipher is fetched here, once: the
  // threads that unseal copy it, and keep no OpenSSL state.
  UnsealedChunks(const SealedChunks& chunks, const SecretKey& payload_key, const NoncePrefix& prefix);
  ~UnsealedChunks();
  UnsealedChunks(const UnsealedChunks&) = delete;
  UnsealedChunks& operator=(const UnsealedChunks&) = delete;

  std::uint64_t count() const { return count_; }

  // The plain bytes of chunk `index`, unsealed here unless the cache has
  // them or another thread is unsealing them. They stay valid while held,
  // also once the cache has let them go.
  HRESULT Get(std::uint64_t index, std::shared_ptr<const PlainBuffer>& plain);
  // Has the helper unseal chunks (after, until) that are not cached yet;
  // a later call replaces the range.
  void UnsealAhead(std::uint64_t after, std::uint64_t until);

 private:
  struct Entry;
  class SpareBuffers;
  // A cipher and a buffer for the sealed bytes: one per thread unsealing.
  struct Unsealer {
    explicit Unsealer(const ChunkCipher& keyed) : cipher(keyed) {}
    ChunkCipher cipher;
    // Read into before it is read: left as allocated.
    std::unique_ptr<std::uint8_t[]> sealed = std::make_unique_for_overwrite<std::uint8_t[]>(kSealedChunkSize);
  };

  // Under `lock_`: the entry for `index`, and whether this thread must
  // unseal it.
  std::shared_ptr<Entry> Claim(std::uint64_t index, bool& claimed);
  std::vector<std::shared_ptr<Entry>>::iterator Find(std::uint64_t index);
  void Evict();
  void AwaitUnsealed(const std::shared_ptr<Entry>& entry, std::unique_lock<std::mutex>& hold);
  // Under `lock_`: the next chunk of the read-ahead that no thread has
  // claimed yet, claimed for this one; null when there is none.
  std::shared_ptr<Entry> ClaimAhead();
  // Whether a chunk is unsealed for a read, or as a guess of the read-ahead,
  // which reads only what the source can give without going elsewhere.
  enum class Wanted { kForARead, kAhead };
  HRESULT Unseal(std::uint64_t index, PlainBuffer& plain, Wanted wanted);
  std::unique_ptr<Unsealer> TakeUnsealer();
  // Unseals a claimed entry and tells the waiting threads.
  HRESULT Fill(const std::shared_ptr<Entry>& entry, Wanted wanted);
  void HelperLoop();

  const SealedChunks chunks_;
  const std::uint64_t count_;
  const ChunkCipher keyed_;                    // copied for each unsealer, never used itself
  const std::shared_ptr<SpareBuffers> spare_;  // outlives the entries that give back to it

  std::mutex lock_;
  std::condition_variable unsealed_;  // an entry left the unsealing state
  std::condition_variable wanted_;    // the helper has work, or must stop
  std::vector<std::shared_ptr<Entry>> entries_;
  std::vector<std::unique_ptr<Unsealer>> idle_unsealers_;
  std::uint64_t clock_ = 0;  // ticks at each use, for the least recently used
  std::uint64_t ahead_next_ = 0, ahead_until_ = 0;
  bool stopping_ = false;
  std::thread helper_;  // started by the first read ahead
};

}  // namespace qel
