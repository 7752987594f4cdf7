#include "component/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qel {

PosixFile::PosixFile(PosixFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PosixFile& PosixFile::operator=(PosixFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PosixFile::~PosixFile() {
  if (fd_ >= 0) ::close(fd_);
}

HRESULT PosixFile::OpenForReading(const std::string& path, FileSystem& files, PosixFile& out) {
  if (path.empty()) return HResultFromWin32(ERROR_FILE_NOT_FOUND);
  // A FIFO opened without blocking is then refused as not a regular file,
  // rather than waited on forever.
  int fd = -1;
  if (const int err = files.OpenForReading(path.c_str(), fd)) return HResultFromErrno(err);
  out = PosixFile(fd);
  return S_OK;
}

HRESULT PosixFile::Length(std::uint64_t& length) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return HResultFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return HResultFromErrno(EISDIR);
  if (!S_ISREG(st.st_mode)) return HResultFromWin32(ERROR_INVALID_DATA);
  length = static_cast<std::uint64_t>(st.st_size);
  return S_OK;
}

HRESULT PosixFile::Stamp(FileStamp& stamp) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return HResultFromErrno(errno);
  constexpr std::int64_t kNsPerS = 1'000'000'000;
  stamp.length = static_cast<std::uint64_t>(st.st_size);
  stamp.modified_ns = st.st_mtim.tv_sec * kNsPerS + st.st_mtim.tv_nsec;
  stamp.changed_ns = st.st_ctim.tv_sec * kNsPerS + st.st_ctim.tv_nsec;
  return S_OK;
}

HRESULT PosixFile::ReadWriteBits(mode_t& mode) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return HResultFromErrno(errno);
  mode = st.st_mode & 0666;
  return S_OK;
}

HRESULT PosixFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& read) const {
  read = 0;
  while (read < buffer.size()) {
    const ssize_t n = ::pread(fd_, buffer.data() + read, buffer.size() - read, static_cast<off_t>(offset + read));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return HResultFromErrno(errno);
    if (n == 0) break;
    read += static_cast<std::size_t>(n);
  }
  return S_OK;
}

}  // namespace qel
