#pragma once
// The system's files with a record of the calls made and a fault planted on
// one of them: the call fails with `error` on its `fail_at`-th use, or on
// every use.
#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "component/file_system.h"

namespace qel_test {

enum class FileCall {
  kOpenForReading,
  kOpenFolder,
  kStatAt,
  kStatus,
  kRead,
  kCreateUnnamed,
  kCreateNamed,
  kWrite,
  kSetMode,
  kClose,
  kFlush,
  kLink,
  kRename,
  kStartWriteBack,
  kCopyRange,
  kFlushFolder,  // in the sequence only: a flush of a folder
  kNone
};

// Its name, for a failing test's message.
std::ostream& operator<<(std::ostream& out, FileCall call);

constexpr int kEveryUse = 0;

struct Fault {
  FileCall call = FileCall::kNone;
  int fail_at = 1;
  int error = 0;
};

// What the file system seems to offer; some have no unnamed files, and
// `kind` (fstatfs's f_type) stands in for the real one's unless 0.
struct Offers {
  bool unnamed_files = true;
  std::int64_t kind = 0;
};

class RecordingFiles : public qel::PosixFileSystem {
 public:
  explicit RecordingFiles(Fault fault = {}, Offers offers = {}) : fault_(fault), offers_(offers) {}

  int OpenForReading(const char* path, int& fd) override;
  int OpenFolder(const char* path, int& fd) override;
  int StatAt(int dir_fd, const char* name, bool follow, struct stat& st) override;
  int Stat(int fd, struct stat& st) override;
  int FileSystemKind(int fd, std::int64_t& kind) override;
  int ReadAt(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& read) override;
  int CreateUnnamed(int dir_fd, mode_t mode, int& fd) override;
  int CreateNamed(int dir_fd, const char* name, mode_t mode, int& fd) override;
  int Write(int fd, std::uint64_t offset, std::span<const std::uint8_t> data) override;
  int SetMode(int fd, mode_t mode) override;
  int Close(int fd) override;
  int Flush(int fd) override;
  int Link(int fd, int dir_fd, const char* name) override;
  int Rename(int dir_fd, const char* from, const char* to) override;
  int RenameNoReplace(int dir_fd, const char* from, const char* to) override;
  void StartWriteBack(int fd, std::uint64_t offset, std::uint64_t length) override;
  int CopyRange(int from_fd, std::uint64_t from, int to_fd, std::uint64_t to, std::uint64_t length) override;

  int calls(FileCall call) const {
    std::lock_guard hold(lock_);
    return calls_[static_cast<int>(call)];
  }
  // Permission bits of the file as each write found them.
  std::vector<mode_t> modes_while_written() const {
    std::lock_guard hold(lock_);
    return modes_;
  }
  // The offset of each write, in the order made.
  std::vector<std::uint64_t> write_offsets() const {
    std::lock_guard hold(lock_);
    return write_offsets_;
  }
  // Every call in the order made.
  std::vector<FileCall> sequence() const {
    std::lock_guard hold(lock_);
    return sequence_;
  }
  // Which flushes were of folders rather than files.
  int folder_flushes() const {
    std::lock_guard hold(lock_);
    return folder_flushes_;
  }
  // Runs before each write with its number, counting from 1; writes come
  // from two threads, one at a time here.
  std::function<void(int)> before_write;
  // Runs before each flush.
  std::function<void()> before_flush;
  // May change what each Status call found.
  std::function<void(struct stat&)> after_status;

 private:
  // The planted error when this use of `call` is the one to fail; the
  // first under `lock_` held.
  int Planted(FileCall call);
  int PlantedUnderLock(FileCall call);

  Fault fault_;
  Offers offers_;
  mutable std::mutex lock_;  // the job writes from two threads
  int calls_[static_cast<int>(FileCall::kNone)] = {};
  std::vector<FileCall> sequence_;
  std::vector<mode_t> modes_;
  std::vector<std::uint64_t> write_offsets_;
  int folder_flushes_ = 0;
};

}  // namespace qel_test
