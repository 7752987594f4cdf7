/*
 * Implements FileSystem with plain Linux system calls, turning each result into 0 or an errno
 * through ErrorOf. ReadAt and Write loop over pread and pwrite so that EINTR or a short transfer
 * does not end the call early. CopyRange tries copy_file_range first and falls back to a buffered
 * copy through this same object's ReadAt and Write. The link and rename calls try the stronger
 * system call first and step down to weaker ones according to the errno they get.
 */
#include "component/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace qel {
namespace {

// errno is read at once, before any other call can overwrite it; a non-negative result such as a
// descriptor gives 0.
int ErrorOf(int result) { return result < 0 ? errno : 0; }

// copy_file_range refuses two file systems on older kernels, and some file
// systems have no such call.
bool NoKernelCopy(int err) { return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

int CopyThroughBuffer(int from_fd, std::uint64_t from, int to_fd, std::uint64_t to, std::uint64_t length,
                      FileSystem& files) {
  // The buffer is capped at 1 MiB: 3 MiB goes as three full pieces, and a length of 0 makes an
  // empty buffer and never enters the loop.
  std::vector<std::uint8_t> buffer(std::min<std::uint64_t>(length, 1 << 20));
  for (std::uint64_t done = 0; done < length;) {
    const auto piece = std::span(buffer).first(std::min<std::uint64_t>(buffer.size(), length - done));
    std::size_t read = 0;
    if (const int err = files.ReadAt(from_fd, from + done, piece, read)) return err;
    if (read != piece.size()) return EIO;  // the file was cut meanwhile
    if (const int err = files.Write(to_fd, to + done, piece)) return err;
    done += read;
  }
  return 0;
}

}  // namespace

int PosixFileSystem::OpenForReading(const char* path, int& fd) {
  // O_NONBLOCK makes opening a FIFO return at once instead of waiting for a writer.
  fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  return ErrorOf(fd);
}

int PosixFileSystem::OpenFolder(const char* path, int& fd) {
  fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return ErrorOf(fd);
}

int PosixFileSystem::StatAt(int dir_fd, const char* name, bool follow, struct stat& st) {
  return ErrorOf(::fstatat(dir_fd, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW));
}

int PosixFileSystem::Stat(int fd, struct stat& st) { return ErrorOf(::fstat(fd, &st)); }

int PosixFileSystem::FileSystemKind(int fd, std::int64_t& kind) {
  struct statfs st {};
  const int err = ErrorOf(::fstatfs(fd, &st));
  // Set even when fstatfs fails; st was zeroed, so kind is then 0.
  kind = static_cast<std::int64_t>(st.f_type);
  return err;
}

int PosixFileSystem::ReadAt(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& read) {
  read = 0;
  while (read < buffer.size()) {
    const ssize_t n = ::pread(fd, buffer.data() + read, buffer.size() - read, static_cast<off_t>(offset + read));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A zero read is the end of the file, so `read` may end below the buffer's size with a 0
    // return.
    if (n == 0) break;
    read += static_cast<std::size_t>(n);
  }
  return 0;
}

int PosixFileSystem::CreateUnnamed(int dir_fd, mode_t mode, int& fd) {
  // O_TMPFILE makes a file in the folder with no name; it is visible only once Link names it.
  fd = ::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  return ErrorOf(fd);
}

int PosixFileSystem::CreateNamed(int dir_fd, const char* name, mode_t mode, int& fd) {
  fd = ::openat(dir_fd, name, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
  return ErrorOf(fd);
}

int PosixFileSystem::Write(int fd, std::uint64_t offset, std::span<const std::uint8_t> data) {
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::pwrite(fd, data.data() + written, data.size() - written, static_cast<off_t>(offset + written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

int PosixFileSystem::CopyRange(int from_fd, std::uint64_t from, int to_fd, std::uint64_t to, std::uint64_t length) {
  std::uint64_t done = 0;
  while (done < length) {
    auto in = static_cast<off_t>(from + done), out = static_cast<off_t>(to + done);
    // copy_file_range advances the local `in` and `out` copies, not the descriptors' offsets, so
    // each pass recomputes them from `done`.
    const ssize_t n = ::copy_file_range(from_fd, &in, to_fd, &out, length - done, 0);
    if (n < 0 && errno == EINTR) continue;
    // The buffered fallback happens only when nothing has been copied yet, since it copies the
    // whole range from `from`; a failure after a partial copy returns the errno.
    if (n < 0 && done == 0 && NoKernelCopy(errno)) return CopyThroughBuffer(from_fd, from, to_fd, to, length, *this);
    if (n < 0) return errno;
    if (n == 0) return EIO;  // the file was cut meanwhile
    done += static_cast<std::uint64_t>(n);
  }
  return 0;
}

void PosixFileSystem::StartWriteBack(int fd, std::uint64_t offset, std::uint64_t length) {
  ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

int PosixFileSystem::SetMode(int fd, mode_t mode) { return ErrorOf(::fchmod(fd, mode)); }

int PosixFileSystem::Close(int fd) { return ErrorOf(::close(fd)); }

int PosixFileSystem::Flush(int fd) { return ErrorOf(::fsync(fd)); }

int PosixFileSystem::Link(int fd, int dir_fd, const char* name) {
  // Through /proc, which needs no privilege, unlike AT_EMPTY_PATH.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // AT_SYMLINK_FOLLOW makes linkat follow the /proc link to the open file itself. Only ENOENT, as
  // when /proc is absent, falls through to the AT_EMPTY_PATH call.
  const int err = ErrorOf(::linkat(AT_FDCWD, self.c_str(), dir_fd, name, AT_SYMLINK_FOLLOW));
  if (err != ENOENT) return err;
  return ErrorOf(::linkat(fd, "", dir_fd, name, AT_EMPTY_PATH));
}

int PosixFileSystem::Rename(int dir_fd, const char* from, const char* to) {
  return ErrorOf(::renameat(dir_fd, from, dir_fd, to));
}

int PosixFileSystem::RenameNoReplace(int dir_fd, const char* from, const char* to) {
  if (::renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE) == 0) return 0;
  // EINVAL or ENOSYS means the flag or the call is not supported; any other errno, EEXIST among
  // them, is the answer.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // Without renameat2: a second name for the file, which link refuses to
  // put over an existing one, then the first name goes.
  if (::linkat(dir_fd, from, dir_fd, to, 0) == 0) return ErrorOf(::unlinkat(dir_fd, from, 0));
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  // Without links either (FAT): the name is checked just before.
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW counts any entry as existing, a dangling symbolic link too.
  if (::fstatat(dir_fd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ErrorOf(::renameat(dir_fd, from, dir_fd, to));
}

int PosixFileSystem::Unlink(int dir_fd, const char* name) { return ErrorOf(::unlinkat(dir_fd, name, 0)); }

FileSystem& SystemFileSystem() {
  // Built on the first call; every caller shares this one object.
  static PosixFileSystem files;
  return files;
}

}  // namespace qel
