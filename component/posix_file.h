#pragma once
// A file descriptor that closes itself; its reads and its status go through
// the FileSystem that opened it, and come back as statuses.
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "com/hresult.h"
#include "component/file_system.h"
#include "component/random_access_source.h"
#include "contracts/file_stamp.h"

namespace qel {

// A local file as a random-access source.
class PosixFile final : public RandomAccessSource {
 public:
  PosixFile() = default;
  PosixFile(int fd, FileSystem& files) : fd_(fd), files_(&files) {}
  PosixFile(PosixFile&& other) noexcept;
  PosixFile& operator=(PosixFile&& other) noexcept;
  ~PosixFile() override;

  static HRESULT OpenForReading(const std::string& path, FileSystem& files, PosixFile& out);

  int fd() const { return fd_; }
  // Gives up the descriptor without closing it.
  int Release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

  // Regular-file length; a directory or device is refused.
  HRESULT Length(std::uint64_t& length) const override;
  HRESULT Stamp(FileStamp& stamp) const;
  // Its read and write bits for user, group and others; never set-id bits.
  HRESULT ReadWriteBits(mode_t& mode) const;
  // Safe from several threads at once.
  HRESULT ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& read) const override;

 private:
  HRESULT Stat(struct stat& st) const;

  int fd_ = -1;
  FileSystem* files_ = &SystemFileSystem();
};

}  // namespace qel
