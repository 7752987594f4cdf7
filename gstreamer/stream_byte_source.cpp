#include "gstreamer/stream_byte_source.h"

#include <algorithm>
#include <cstring>

#include "contracts/reader_sizes.h"
#include "contracts/zr_crypto_status.h"
#include "gstreamer/pad_byte_source.h"

namespace {

// The reader's read-ahead in sealed bytes, with room: each chunk is longer
// sealed than plain, and the read-ahead starts after the chunk being read.
constexpr guint64 kReadAheadSpan = 2 * kZRCryptoReadAheadBytes;
// A read this far ahead waits for the stream rather than seeking.
constexpr guint64 kWaitAhead = kReadAheadSpan;
// Kept behind the last read: the reader's helper reads ahead of the reads
// it serves, which come back this far behind it, and to the same chunk.
constexpr guint64 kKeptBehind = kReadAheadSpan;
// Upstream waits while this much is kept, unless a read waits for more: what
// is kept behind, and as much again ahead.
constexpr std::size_t kWindowLimit = 2 * kReadAheadSpan;

}  // namespace

StreamByteSource::StreamByteSource(GstPad* sink_pad) : pad_(GST_PAD(gst_object_ref(sink_pad))) {}

StreamByteSource::~StreamByteSource() { gst_object_unref(pad_); }

GstFlowReturn StreamByteSource::Take(GstBuffer* buffer) {
  std::unique_lock hold(lock_);
  changed_.wait(hold, [&] { return flushing_ || window_.size() < kWindowLimit || waiting_ahead_ > 0; });
  if (flushing_) return GST_FLOW_FLUSHING;
  const gsize size = gst_buffer_get_size(buffer);
  const std::size_t at = window_.size();
  window_.resize(at + size);
  gst_buffer_extract(buffer, 0, window_.data() + at, size);
  changed_.notify_all();
  return GST_FLOW_OK;
}

void StreamByteSource::StartFlush() {
  std::lock_guard hold(lock_);
  flushing_ = true;
  changed_.notify_all();
}

void StreamByteSource::StopFlush() {
  std::lock_guard hold(lock_);
  flushing_ = false;
  window_.clear();
  ended_ = false;
  changed_.notify_all();
}

void StreamByteSource::StartSegment(guint64 offset) {
  std::lock_guard hold(lock_);
  window_.clear();
  base_ = offset;
  ended_ = false;
  seeking_ = false;
  changed_.notify_all();
}

void StreamByteSource::End() {
  std::lock_guard hold(lock_);
  ended_ = true;
  changed_.notify_all();
}

void StreamByteSource::Interrupt() {
  std::lock_guard hold(lock_);
  interrupted_ = true;
  changed_.notify_all();
}

void StreamByteSource::Resume() {
  std::lock_guard hold(lock_);
  interrupted_ = false;
}

HRESULT StreamByteSource::Length(std::int64_t* length) { return UpstreamLength(pad_, length); }

StreamByteSource::Next StreamByteSource::NextStep(guint64 position, guint length) const {
  if (flushing_ || seeking_) return Next::kWait;
  const guint64 end = base_ + window_.size();
  if (position >= base_ && (position + length <= end || (ended_ && position <= end))) return Next::kServe;
  if (position >= base_ && position <= end + kWaitAhead && !ended_) return Next::kWait;
  return Next::kSeek;
}

std::int32_t StreamByteSource::Serve(guint64 position, guint length, std::uint8_t* buffer) {
  const auto from = static_cast<std::size_t>(position - base_);
  const std::size_t count = std::min<std::size_t>(length, window_.size() - from);
  std::memcpy(buffer, window_.data() + from, count);
  // The reader and its helper read at once, and the reader's read may come
  // after the helper's further on is served: nothing is dropped past the
  // start of the read served before this one.
  DropBefore(std::min(position, served_before_));
  served_before_ = position;
  return static_cast<std::int32_t>(count);
}

// Reads go forward: what lies well before every read under way makes room
// for what upstream pushes next.
void StreamByteSource::DropBefore(guint64 position) {
  if (!reading_.empty()) position = std::min(position, *reading_.begin());
  if (position <= base_ + kKeptBehind) return;
  const auto dropped = static_cast<std::size_t>(std::min<guint64>(position - kKeptBehind - base_, window_.size()));
  window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(dropped));
  base_ += dropped;
  changed_.notify_all();  // upstream may push again
}

HRESULT StreamByteSource::ReadAt(std::int64_t position, std::int32_t length, std::uint8_t* buffer, std::int32_t* read) {
  return Read(position, length, buffer, read, Seeks::kAllowed);
}

HRESULT StreamByteSource::ReadAhead(std::int64_t position, std::int32_t length, std::uint8_t* buffer,
                                    std::int32_t* read) {
  return Read(position, length, buffer, read, Seeks::kRefused);
}

HRESULT StreamByteSource::Read(std::int64_t position, std::int32_t length, std::uint8_t* buffer, std::int32_t* read,
                               Seeks seeks) {
  if (!buffer || !read) return E_POINTER;
  *read = 0;
  if (position < 0 || length < 0) return E_INVALIDARG;
  const auto at = static_cast<guint64>(position);
  const auto want = static_cast<guint>(length);
  std::unique_lock hold(lock_);
  const auto under_way = reading_.insert(at);
  const auto done = [&](HRESULT hr) {
    reading_.erase(under_way);
    return hr;
  };
  for (;;) {
    if (interrupted_) return done(E_ABORT);
    switch (NextStep(at, want)) {
      case Next::kServe:
        reading_.erase(under_way);
        *read = Serve(at, want, buffer);
        return S_OK;
      case Next::kWait:
        ++waiting_ahead_;
        changed_.notify_all();  // upstream may push past the limit
        changed_.wait(hold);
        --waiting_ahead_;
        break;
      case Next::kSeek:
        if (ended_ && at >= base_) return done(QEL_E_TRUNCATED);  // the server sent less than it said
        if (seeks == Seeks::kRefused) return done(E_PENDING);
        seeking_ = true;
        hold.unlock();
        const bool sought = SeekUpstream(at);
        hold.lock();
        if (!sought) {
          seeking_ = false;
          return done(HResultFromWin32(ERROR_NOT_SUPPORTED));
        }
        break;
    }
  }
}

bool StreamByteSource::SeekUpstream(guint64 position) {
  GstEvent* seek = gst_event_new_seek(1.0, GST_FORMAT_BYTES, GST_SEEK_FLAG_FLUSH, GST_SEEK_TYPE_SET,
                                      static_cast<gint64>(position), GST_SEEK_TYPE_NONE, -1);
  return gst_pad_push_event(pad_, seek);
}
