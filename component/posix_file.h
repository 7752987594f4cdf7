#pragma once
// A file descriptor that closes itself, with whole-buffer reads and writes
// that give statuses.
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

#include "com/hresult.h"

namespace qel {

class PosixFile {
 public:
  PosixFile() = default;
  explicit PosixFile(int fd) : fd_(fd) {}
  PosixFile(PosixFile&& other) noexcept;
  PosixFile& operator=(PosixFile&& other) noexcept;
  ~PosixFile();

  static HRESULT OpenForReading(const std::string& path, PosixFile& out);

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Regular-file length; a directory or device is refused.
  HRESULT Length(std::uint64_t& length) const;
  // Reads until `buffer` is full or the file ends; `read` says how much came.
  HRESULT ReadFully(std::span<std::uint8_t> buffer, std::size_t& read) const;
  HRESULT ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& read) const;
  HRESULT WriteFully(std::span<const std::uint8_t> data) const;
  // Starts writing back what lies in [offset, offset + length) without
  // waiting, so that a flush at the end has little left to do.
  void StartWriteBack(std::uint64_t offset, std::uint64_t length) const;
  // Where the next sequential read starts.
  HRESULT SeekTo(std::uint64_t offset) const;

 private:
  int fd_ = -1;
};

}  // namespace qel
