#pragma once
// The system calls that open the component's files and write them, behind
// one interface so that tests can make any of them fail (no space, an I/O
// error) and show that nothing is lost. Each returns 0 or an errno value.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace qel {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens `path` for reading; a FIFO given by mistake does not block.
  virtual int OpenForReading(const char* path, int& fd) = 0;
  // Opens the folder `path`, for the calls below that take a folder.
  virtual int OpenFolder(const char* path, int& fd) = 0;
  // What `name` in the folder `dir_fd` is; `follow` follows a symbolic link.
  virtual int StatAt(int dir_fd, const char* name, bool follow, struct stat& st) = 0;
  // What the open file `fd` is.
  virtual int Stat(int fd, struct stat& st) = 0;
  // The kind of file system that holds `fd`: fstatfs's f_type.
  virtual int FileSystemKind(int fd, std::int64_t& kind) = 0;
  // Reads at `offset` until `buffer` is full or the file ends; `read` says
  // how much came. Safe from several threads at once.
  virtual int ReadAt(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& read) = 0;

  // A new file without a name in the folder `dir_fd`, with `mode`.
  virtual int CreateUnnamed(int dir_fd, mode_t mode, int& fd) = 0;
  // A new file named `name` in `dir_fd`; fails when the name exists.
  virtual int CreateNamed(int dir_fd, const char* name, mode_t mode, int& fd) = 0;
  // Writes all of `data` at `offset`; safe from several threads at once.
  virtual int Write(int fd, std::uint64_t offset, std::span<const std::uint8_t> data) = 0;
  // Copies `length` bytes of `from_fd` at `from` to `to_fd` at `to`, in the
  // kernel where it can (a reflink or a copy without user space), else
  // through a buffer; fails on a source that ends before.
  virtual int CopyRange(int from_fd, std::uint64_t from, int to_fd, std::uint64_t to, std::uint64_t length) = 0;
  // Starts writing back `length` bytes at `offset` without waiting, so that
  // a flush at the end has little left to do.
  virtual void StartWriteBack(int fd, std::uint64_t offset, std::uint64_t length) = 0;
  virtual int SetMode(int fd, mode_t mode) = 0;
  // Closes a written file; file systems that write back late (NFS, FUSE)
  // report the write-back's failure here.
  virtual int Close(int fd) = 0;
  // Waits until the file's data (or a folder's entries) are on the disk.
  virtual int Flush(int fd) = 0;
  // Gives the unnamed file `fd` the name `name` in `dir_fd`.
  virtual int Link(int fd, int dir_fd, const char* name) = 0;
  virtual int Rename(int dir_fd, const char* from, const char* to) = 0;
  // Like Rename, but fails with EEXIST when `to` exists, checked in the same
  // step where the file system can.
  virtual int RenameNoReplace(int dir_fd, const char* from, const char* to) = 0;
  virtual int Unlink(int dir_fd, const char* name) = 0;
};

// The real system calls; tests derive from it to make one of them fail.
class PosixFileSystem : public FileSystem {
 public:
  int OpenForReading(const char* path, int& fd) override;
  int OpenFolder(const char* path, int& fd) override;
  int StatAt(int dir_fd, const char* name, bool follow, struct stat& st) override;
  int Stat(int fd, struct stat& st) override;
  int FileSystemKind(int fd, std::int64_t& kind) override;
  int ReadAt(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& read) override;
  int CreateUnnamed(int dir_fd, mode_t mode, int& fd) override;
  int CreateNamed(int dir_fd, const char* name, mode_t mode, int& fd) override;
  int Write(int fd, std::uint64_t offset, std::span<const std::uint8_t> data) override;
  int CopyRange(int from_fd, std::uint64_t from, int to_fd, std::uint64_t to, std::uint64_t length) override;
  void StartWriteBack(int fd, std::uint64_t offset, std::uint64_t length) override;
  int SetMode(int fd, mode_t mode) override;
  int Close(int fd) override;
  int Flush(int fd) override;
  int Link(int fd, int dir_fd, const char* name) override;
  int Rename(int dir_fd, const char* from, const char* to) override;
  int RenameNoReplace(int dir_fd, const char* from, const char* to) override;
  int Unlink(int dir_fd, const char* name) override;
};

// The real one; shared, it holds no state.
FileSystem& SystemFileSystem();

}  // namespace qel
