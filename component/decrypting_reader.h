#pragma once
// Random access to the plain bytes of a protected file: a read unseals only
// the chunks that hold it, keeps them for the reads that come back to them,
// and has the chunks after it unsealed ahead when it goes on in order. Safe
// to call from several threads at once. Its sizes: contracts/reader_sizes.h.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "component/chunk_failure.h"
#include "component/protected_header.h"
#include "component/random_access_source.h"
#include "component/unsealed_chunks.h"

namespace qel {

class MasterKeys;

class DecryptingReader {
 public:
  // Opens the local file at `path`, or takes `source`, and checks its
  // header's form; no key is needed yet.
  static HRESULT Open(const std::string& path, std::unique_ptr<DecryptingReader>& out);
  static HRESULT Open(std::unique_ptr<RandomAccessSource> source, std::unique_ptr<DecryptingReader>& out);

  const ProtectedHeader& header() const { return header_; }

  // Checks `key_text` against the header, and authenticates the final chunk,
  // which the reader keeps; reads need a successful unlock. The master key
  // comes from `master_keys`, or from a derivation of the call's own when
  // null.
  HRESULT Unlock(std::string_view key_text, MasterKeys* master_keys = nullptr);
  bool unlocked() const { return Chunks() != nullptr; }
  std::uint64_t Length() const { return header_.fields.plain_length; }

  // Fills `out` from `offset`; S_FALSE when the stream ended first, `read`
  // says how much came. A chunk that fails fails the read, which then
  // delivers nothing, and is kept as the last failure.
  HRESULT ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& read);

  // The chunk where the last failed read or unlock failed.
  std::optional<ChunkFailure> last_failure() const;

 private:
  explicit DecryptingReader(std::unique_ptr<RandomAccessSource> source) : source_(std::move(source)) {}
  std::shared_ptr<UnsealedChunks> Chunks() const;
  // Copies what `out` wants of chunk `index`, from `at`; `n` says how much.
  HRESULT CopyFromChunk(UnsealedChunks& chunks, std::uint64_t at, std::span<std::uint8_t> out, std::size_t& n);
  HRESULT Failed(std::uint64_t index, HRESULT status);

  const std::unique_ptr<RandomAccessSource> source_;
  ProtectedHeader header_;
  mutable std::mutex lock_;
  std::shared_ptr<UnsealedChunks> chunks_;  // once unlocked
  std::optional<ChunkFailure> last_failure_;
  std::atomic<std::uint64_t> last_end_{0};  // where the last read ended
};

}  // namespace qel
