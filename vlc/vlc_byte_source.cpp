/*
 * Serves the component's byte reads from a VLC stream under one mutex; ReadAt seeks only when the
 * stream is elsewhere, then loops until filled or ended.
 */
#include "vlc/vlc_byte_source.h"

// A stream of unknown length cannot be opened: the reader checks the end.
HRESULT VlcByteSource::Length(std::int64_t* length) {
  if (!length) return E_POINTER;
  std::lock_guard hold(lock_);
  uint64_t size = 0;
  if (vlc_stream_GetSize(source_, &size) != VLC_SUCCESS) return HResultFromWin32(ERROR_INVALID_DATA);
  *length = static_cast<std::int64_t>(size);
  return S_OK;
}

HRESULT VlcByteSource::ReadAt(std::int64_t position, std::int32_t length, std::uint8_t* buffer, std::int32_t* read) {
  if (!buffer || !read) return E_POINTER;
  *read = 0;
  if (position < 0 || length < 0) return E_INVALIDARG;
  std::lock_guard hold(lock_);
  const auto at = static_cast<uint64_t>(position);
  // Sequential reads skip the seek entirely.
  if (vlc_stream_Tell(source_) != at && vlc_stream_Seek(source_, at) != VLC_SUCCESS)
    return HResultFromWin32(ERROR_READ_FAULT);
  while (*read < length) {
    const ssize_t got = vlc_stream_Read(source_, buffer + *read, static_cast<size_t>(length - *read));
    if (got < 0) return HResultFromWin32(ERROR_READ_FAULT);
    // End of stream: returns S_OK with *read below length, e.g. 10 of 16.
    if (got == 0) break;
    *read += static_cast<std::int32_t>(got);
  }
  return S_OK;
}
