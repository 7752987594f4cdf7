/*
 * Writes a file with direct I/O through a 1 MiB buffer aligned to 4096 bytes. It falls back to
 * ordinary cached writes when direct mode cannot be set, when a write is refused with EINVAL, or
 * at Finish for the unaligned tail. Once it falls back it stays cached. Each cached write starts
 * write-back of its own range at cached_end_, which tracks how far the file has been written.
 */
#include "component/direct_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qel {
namespace {

// A multiple of every logical block size in use, and large enough that one
// write keeps the disk busy.
constexpr std::size_t kAlignment = 4096;
constexpr std::size_t kCapacity = std::size_t{1} << 20;

}  // namespace

DirectWriter::DirectWriter(FileSystem& files, int fd)
    : files_(files), fd_(fd), blocks_(static_cast<std::uint8_t*>(std::aligned_alloc(kAlignment, kCapacity))) {
  // Without the aligned buffer or direct mode, every write goes straight through the cache.
  direct_ = blocks_ && files_.SetDirect(fd_, true) == 0;
}

int DirectWriter::Write(std::span<const std::uint8_t> data) {
  if (!direct_) return WriteThroughCache(data);
  while (!data.empty()) {
    const std::size_t n = std::min(kCapacity - gathered_, data.size());
    std::memcpy(blocks_.get() + gathered_, data.data(), n);
    gathered_ += n;
    data = data.subspan(n);
    if (gathered_ == kCapacity) {
      if (const int err = WriteBlocks(kCapacity)) return err;
      // WriteBlocks may have switched to cached writes after an EINVAL; the rest of `data` then
      // goes that way.
      if (!direct_) return WriteThroughCache(data);
    }
  }
  return 0;
}

int DirectWriter::Finish() {
  if (!direct_) return 0;
  // Rounds down to whole 4096-byte blocks. For example, 10000 gathered bytes write 8192 directly
  // and the last 1808 through the cache.
  const std::size_t whole = gathered_ / kAlignment * kAlignment;
  if (whole > 0) {
    if (const int err = WriteBlocks(whole)) return err;
  }
  // The tail shorter than a block goes through the cache, which turns direct mode off.
  return WriteThroughCache(std::span(blocks_.get(), gathered_));
}

// Writes the first `length` gathered bytes and keeps the rest.
int DirectWriter::WriteBlocks(std::size_t length) {
  int err = files_.Write(fd_, std::span(blocks_.get(), length));
  if (err == EINVAL) {
    // The same bytes are retried through the cache, which also switches this writer to cached mode
    // for good.
    err = WriteThroughCache(std::span(blocks_.get(), length));  // refused after all
  } else if (err == 0) {
    cached_end_ += length;
  }
  if (err != 0) return err;
  // Keeps any bytes past `length` at the start of the buffer; after a full-capacity write nothing
  // remains.
  std::memmove(blocks_.get(), blocks_.get() + length, gathered_ - length);
  gathered_ -= length;
  return 0;
}

int DirectWriter::WriteThroughCache(std::span<const std::uint8_t> data) {
  if (direct_) {
    if (const int err = files_.SetDirect(fd_, false)) return err;
    direct_ = false;
  }
  if (const int err = files_.Write(fd_, data)) return err;
  // Write-back starts at cached_end_, the file position this writer has reached, and covers only
  // the bytes just written.
  files_.StartWriteBack(fd_, cached_end_, data.size());
  cached_end_ += data.size();
  return 0;
}

}  // namespace qel
