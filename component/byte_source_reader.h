#pragma once
// A caller's byte source as the reader's random-access source.
#include "com/com_ref.h"
#include "component/random_access_source.h"
#include "contracts/ZRCryptoTypes.h"

namespace qel {

class ByteSourceReader final : public RandomAccessSource {
 public:
  explicit ByteSourceReader(IByteSource* source);

  HRESULT Length(std::uint64_t& length) const override;
  HRESULT ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& read) const override;
  HRESULT ReadAheadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& read) const override;
  bool Streams() const override { return streams_; }

 private:
  template <class Read>
  HRESULT ReadUntilFull(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& read, Read read_once) const;

  ComRef<IByteSource> source_;
  ComRef<IByteSourceReadAhead> read_ahead_;  // empty when any read may go anywhere
  bool streams_ = false;
};

}  // namespace qel
