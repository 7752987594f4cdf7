/*
 * Wraps a descriptor that a FileSystem opened, closing it on destruction or when a move overwrites
 * it, and turns that FileSystem's errno results into HRESULTs; Length, Stamp and ReadWriteBits
 * each get their status through the private Stat.
 */
#include "component/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qel {

// The source keeps -1, so its destructor closes nothing.
PosixFile::PosixFile(PosixFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), files_(other.files_) {}

PosixFile& PosixFile::operator=(PosixFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held before the move is closed here, since nothing else owns it.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    files_ = other.files_;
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
  out = PosixFile(fd, files);
  return S_OK;
}

HRESULT PosixFile::Length(std::uint64_t& length) const {
  struct stat st {};
  if (const HRESULT hr = Stat(st); FAILED(hr)) return hr;
  if (S_ISDIR(st.st_mode)) return HResultFromErrno(EISDIR);
  // Neither a directory nor a regular file, such as a FIFO or device, counts as invalid data.
  if (!S_ISREG(st.st_mode)) return HResultFromWin32(ERROR_INVALID_DATA);
  length = static_cast<std::uint64_t>(st.st_size);
  return S_OK;
}

HRESULT PosixFile::Stamp(FileStamp& stamp) const {
  struct stat st {};
  if (const HRESULT hr = Stat(st); FAILED(hr)) return hr;
  stamp = FileStampOf(st);
  return S_OK;
}

HRESULT PosixFile::ReadWriteBits(mode_t& mode) const {
  struct stat st {};
  if (const HRESULT hr = Stat(st); FAILED(hr)) return hr;
  // Keeps only the read and write bits: mode 04755 gives 0644.
  mode = st.st_mode & 0666;
  return S_OK;
}

HRESULT PosixFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& read) const {
  const int err = files_->ReadAt(fd_, offset, buffer, read);
  return err == 0 ? S_OK : HResultFromErrno(err);
}

HRESULT PosixFile::Stat(struct stat& st) const {
  const int err = files_->Stat(fd_, st);
  return err == 0 ? S_OK : HResultFromErrno(err);
}

}  // namespace qel
