/*
 * Adapts a caller's IByteSource to RandomAccessSource. The constructor probes the source once for
 * the optional read-ahead and stream interfaces. ReadAt and ReadAheadAt both go through
 * ReadUntilFull, which splits a request into int32-sized asks and repeats them until the buffer is
 * full or the source gives nothing. Length turns a negative reported length into an invalid-data
 * failure.
 */
#include "component/byte_source_reader.h"

#include <algorithm>
#include <limits>

namespace qel {

ByteSourceReader::ByteSourceReader(IByteSource* source) : source_(source) {
  // When the source lacks the read-ahead interface, read_ahead_ stays empty and ReadAheadAt falls
  // back to plain ReadAt.
  source_.As(read_ahead_);
  ComRef<IByteSourceStream> stream;
  // Only whether the query succeeds is kept; the stream reference itself is dropped at the end of
  // the constructor.
  streams_ = SUCCEEDED(source_.As(stream));
}

HRESULT ByteSourceReader::Length(std::uint64_t& length) const {
  std::int64_t got = 0;
  const HRESULT hr = source_->Length(&got);
  if (FAILED(hr)) return hr;
  if (got < 0) return HResultFromWin32(ERROR_INVALID_DATA);  // a stream of unknown length
  length = static_cast<std::uint64_t>(got);
  return S_OK;
}

HRESULT ByteSourceReader::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& read) const {
  return ReadUntilFull(offset, buffer, read,
                       [&](std::int64_t at, std::int32_t want, std::uint8_t* into, std::int32_t* got) {
                         return source_->ReadAt(at, want, into, got);
                       });
}

HRESULT ByteSourceReader::ReadAheadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& read) const {
  if (!read_ahead_) return ReadAt(offset, buffer, read);
  return ReadUntilFull(offset, buffer, read,
                       [&](std::int64_t at, std::int32_t want, std::uint8_t* into, std::int32_t* got) {
                         return read_ahead_->ReadAhead(at, want, into, got);
                       });
}

// The source may give fewer bytes than asked before its end; asked again
// until it gives none.
template <class Read>
HRESULT ByteSourceReader::ReadUntilFull(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& read,
                                        Read read_once) const {
  read = 0;
  while (read < buffer.size()) {
    const auto want = static_cast<std::int32_t>(
        std::min<std::size_t>(buffer.size() - read, std::numeric_limits<std::int32_t>::max()));
    std::int32_t got = 0;
    const HRESULT hr = read_once(static_cast<std::int64_t>(offset + read), want, buffer.data() + read, &got);
    if (FAILED(hr)) return hr;
    // A zero or negative count ends the loop with S_OK and a short `read`; callers compare `read`
    // with the buffer size to find the end.
    if (got <= 0) break;
    // Clamped to `want`, so a source that reports more than it was asked for cannot push `read`
    // past the buffer.
    read += static_cast<std::size_t>(std::min(got, want));
  }
  return S_OK;
}

}  // namespace qel
