/*
 * Reads come from a 1 MiB span the helper thread filled through the reader, or else straight from
 * the reader. A direct read that succeeds and starts where the last one ended has the helper fetch
 * the span after it. A read outside the ready span waits for the helper, takes its span when that
 * span holds the read, and asks for the next one. One lock guards both spans and the flags, and
 * the helper drops it while it reads.
 */
#include "qel/mount/read_ahead.h"

#include <string.h>

#include <algorithm>
#include <cstring>

namespace {

// Sixteen chunks, which the reader unseals on both cores at once.
constexpr std::int32_t kSpanLength = 1 << 20;

// Plain media, overwritten before its memory is given back.
void Wipe(std::vector<std::uint8_t>& bytes) {
  if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
}

}  // namespace

bool ReadAhead::Span::Covers(std::int64_t offset, std::int32_t size) const {
  // A fresh span (start -1) or a failed or short fill never covers, so such reads go to the
  // reader.
  return SUCCEEDED(status) && start >= 0 && offset >= start && offset + size <= start + length;
}

ReadAhead::ReadAhead(IByteStreamReader& reader, std::int64_t length)
    : reader_(reader), length_(length), helper_([this] { Fill(); }) {}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard hold(lock_);
    ending_ = true;
  }
  changed_.notify_all();
  // Joined before the wipe, so the helper is no longer writing into either buffer when they are
  // cleared.
  helper_.join();
  Wipe(ready_.bytes);
  Wipe(next_.bytes);
}

HRESULT ReadAhead::Read(std::int64_t offset, std::int32_t size, std::uint8_t* out, std::int32_t& read) {
  std::unique_lock hold(lock_);
  if (ReadAheadSpans(hold, offset, size, out, read)) return read == size ? S_OK : S_FALSE;
  // last_end_ starts at -1, so only a second, following read counts: after [0, 128 KiB), a read at
  // 128 KiB makes the helper fetch from 256 KiB.
  const bool in_order = offset == last_end_;
  hold.unlock();
  const HRESULT hr = reader_.SyncRead(offset, size, out, &read);
  hold.lock();
  last_end_ = offset + read;
  if (SUCCEEDED(hr) && in_order) FetchAfter(last_end_);
  return hr;
}

bool ReadAhead::ReadAheadSpans(std::unique_lock<std::mutex>& hold, std::int64_t offset, std::int32_t size,
                               std::uint8_t* out, std::int32_t& read) {
  // Cut to the stream's end: length 1000, offset 900, size 200 gives 100, and any offset past the
  // end gives 0.
  size = static_cast<std::int32_t>(std::clamp<std::int64_t>(length_ - offset, 0, size));
  if (!ready_.Covers(offset, size)) {
    changed_.wait(hold, [this] { return !filling_; });
    if (!next_.Covers(offset, size)) return false;
    std::swap(ready_, next_);
    FetchAfter(ready_.start + ready_.length);
  }
  std::memcpy(out, ready_.bytes.data() + (offset - ready_.start), static_cast<std::size_t>(size));
  read = size;
  last_end_ = offset + size;
  return true;
}

void ReadAhead::FetchAfter(std::int64_t end) {
  if (end >= length_ || filling_ || next_.start == end) return;
  next_.start = end;
  next_.length = static_cast<std::int32_t>(std::min<std::int64_t>(kSpanLength, length_ - end));
  filling_ = true;
  changed_.notify_all();
}

void ReadAhead::Fill() {
  std::unique_lock hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return filling_ || ending_; });
    if (ending_) return;
    const std::int64_t start = next_.start;
    const std::int32_t length = next_.length;
    std::vector<std::uint8_t> bytes = std::move(next_.bytes);
    hold.unlock();
    bytes.resize(kSpanLength);
    std::int32_t read = 0;
    const HRESULT hr = reader_.SyncRead(start, length, bytes.data(), &read);
    hold.lock();
    next_.bytes = std::move(bytes);
    next_.status = SUCCEEDED(hr) && read == length ? S_OK : E_FAIL;
    filling_ = false;
    changed_.notify_all();
  }
}
