#pragma once
// Where the reader takes a protected file's bytes from: any store that reads
// at an offset (a local file, memory; later a pad or a range request).
#include <cstdint>
#include <span>
#include <vector>

#include "com/hresult.h"

namespace qel {

class RandomAccessSource {
 public:
  virtual ~RandomAccessSource() = default;

  // The whole length; a source that is not a regular file is refused.
  virtual HRESULT Length(std::uint64_t& length) const = 0;
  // Reads at `offset` until `buffer` is full or the source ends; `read`
  // says how much came. Safe from several threads at once.
  virtual HRESULT ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& read) const = 0;
  // As ReadAt, for a guess at what comes next: a source that streams may
  // refuse it with E_PENDING rather than go there.
  virtual HRESULT ReadAheadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& read) const {
    return ReadAt(offset, buffer, read);
  }
  // Whether the source streams, and is read from its start on.
  virtual bool Streams() const { return false; }
};

// Bytes held in memory, for tests and fuzzing.
class MemorySource final : public RandomAccessSource {
 public:
  explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  HRESULT Length(std::uint64_t& length) const override;
  HRESULT ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& read) const override;

 private:
  const std::vector<std::uint8_t> bytes_;
};

}  // namespace qel
