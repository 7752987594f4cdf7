#pragma once
// Random access to the plain bytes of a protected file: a read decrypts only
// the chunks that hold it. Safe to call from several threads.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "component/chunk_cipher.h"
#include "component/chunk_reader.h"
#include "component/parallel_unsealer.h"
#include "component/protected_header.h"
#include "component/random_access_source.h"
#include "component/secret.h"

namespace qel {

class ProtectedFile {
 public:
  // Opens the local file at `path`, or takes `source`, and checks its
  // header's form; no key is needed yet.
  static HRESULT Open(const std::string& path, std::unique_ptr<ProtectedFile>& out);
  static HRESULT Open(std::unique_ptr<RandomAccessSource> source, std::unique_ptr<ProtectedFile>& out);

  const ProtectedHeader& header() const { return header_; }

  // Checks `key_text` against the header, and authenticates the final chunk;
  // reads need a successful unlock. The master key comes from
  // `master_keys`, or from a derivation of the call's own when null.
  HRESULT Unlock(std::string_view key_text, MasterKeys* master_keys = nullptr);
  bool unlocked() const;
  std::uint64_t plain_length() const { return header_.fields.plain_length; }

  // Up to `length` bytes at `position`; S_FALSE when the stream ended first.
  // A chunk that fails authentication fails the read and delivers nothing.
  // Long runs of whole chunks are unsealed on two threads; a read that follows
  // the one before unseals the chunks after it too, on both threads.
  HRESULT Read(std::uint64_t position, std::uint32_t length, std::uint8_t* buffer, std::uint32_t& read);

 private:
  explicit ProtectedFile(std::unique_ptr<RandomAccessSource> source) : source_(std::move(source)) {}
  // Makes chunk `index` one of the window's; `in_order` fills the window
  // from it on.
  HRESULT LoadChunk(std::uint64_t index, bool in_order);
  HRESULT UnsealOneChunk(std::uint64_t index);
  // Delivers what lies at `at` in the chunk that holds it; `n` says how much.
  HRESULT ReadFromChunk(std::uint64_t at, std::uint64_t end, bool in_order, std::uint8_t* out, std::uint64_t& n);
  // Delivers whole chunks from the chunk at `at` on, when enough lie before `end`.
  HRESULT ReadWholeChunks(std::uint64_t at, std::uint64_t end, std::uint8_t* out, std::uint64_t& n);
  HRESULT MakeUnsealer();
  SealedChunks chunks() const { return {*source_, header_.size(), plain_length()}; }

  const std::unique_ptr<RandomAccessSource> source_;
  ProtectedHeader header_;
  mutable std::mutex lock_;
  std::unique_ptr<SecretKey> payload_key_;
  std::unique_ptr<ChunkCipher> cipher_;
  std::unique_ptr<ParallelUnsealer> unsealer_;  // made on the first long read
  std::vector<std::uint8_t> sealed_;
  // Plain bytes of chunks [window_first_, window_first_ + window_count_).
  PlainBuffer window_;
  std::uint64_t window_first_ = 0;
  std::uint64_t window_count_ = 0;
  std::uint64_t last_end_ = 0;  // where the last read ended
};

}  // namespace qel
