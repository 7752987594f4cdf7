/*
 * Wraps the system's file calls so that most of them are first counted, added to the call sequence
 * and checked against the one planted fault, whose error is returned in place of the real call.
 * The counts and the sequence sit under one mutex because the rekey job writes from two threads.
 * Write and Flush also record the permission bits, the write offsets and the folder flushes, and
 * run the test's hooks. Stat runs its own hook, and FileSystemKind and CreateUnnamed bend their
 * results to the Offers the test chose.
 */
#include "tests/component/recording_files.h"

namespace qel_test {

std::ostream& operator<<(std::ostream& out, FileCall call) {
  // Indexed by the enum's value, so the order must match FileCall's declaration, with kNone last;
  // a new call needs its name at the same place.
  static constexpr const char* kNames[] = {"open for reading",
                                           "open folder",
                                           "stat at",
                                           "status",
                                           "read",
                                           "create unnamed",
                                           "create named",
                                           "write",
                                           "set mode",
                                           "close",
                                           "flush",
                                           "link",
                                           "rename",
                                           "start write-back",
                                           "copy range",
                                           "flush folder",
                                           "none"};
  return out << kNames[static_cast<int>(call)];
}

// The count rises before the check, so fail_at counts from 1: with fail_at 2 the first use gives n
// 1 and passes, and the second fails. kEveryUse, 0, never equals n after the increment, hence its
// own test. Failed uses still enter the sequence. A default Fault names kNone, which no wrapper
// passes, so nothing fails.
int RecordingFiles::Planted(FileCall call) {
  const int n = ++calls_[static_cast<int>(call)];
  sequence_.push_back(call);
  const bool planted = fault_.call == call && (fault_.fail_at == kEveryUse || n == fault_.fail_at);
  return planted ? fault_.error : 0;
}

int RecordingFiles::PlantedUnderLock(FileCall call) {
  std::lock_guard hold(lock_);
  return Planted(call);
}

int RecordingFiles::OpenForReading(const char* path, int& fd) {
  if (const int err = PlantedUnderLock(FileCall::kOpenForReading)) return err;
  return PosixFileSystem::OpenForReading(path, fd);
}

int RecordingFiles::OpenFolder(const char* path, int& fd) {
  if (const int err = PlantedUnderLock(FileCall::kOpenFolder)) return err;
  return PosixFileSystem::OpenFolder(path, fd);
}

int RecordingFiles::StatAt(int dir_fd, const char* name, bool follow, struct stat& st) {
  if (const int err = PlantedUnderLock(FileCall::kStatAt)) return err;
  return PosixFileSystem::StatAt(dir_fd, name, follow, st);
}

int RecordingFiles::Stat(int fd, struct stat& st) {
  if (const int err = PlantedUnderLock(FileCall::kStatus)) return err;
  const int err = PosixFileSystem::Stat(fd, st);
  // Only a successful Stat goes through after_status, which may rewrite what the caller sees.
  if (!err && after_status) after_status(st);
  return err;
}

int RecordingFiles::FileSystemKind(int fd, std::int64_t& kind) {
  const int err = PosixFileSystem::FileSystemKind(fd, kind);
  // The real kind is still asked for so that its error is kept; a nonzero offers_.kind replaces
  // only the kind. This call is neither counted nor faultable.
  if (offers_.kind != 0) kind = offers_.kind;
  return err;
}

int RecordingFiles::ReadAt(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& read) {
  if (const int err = PlantedUnderLock(FileCall::kRead)) return err;
  return PosixFileSystem::ReadAt(fd, offset, buffer, read);
}

int RecordingFiles::CreateUnnamed(int dir_fd, mode_t mode, int& fd) {
  if (const int err = PlantedUnderLock(FileCall::kCreateUnnamed)) return err;
  // The planted fault is checked first, so the call is counted even where unnamed files are not
  // offered; EOPNOTSUPP is then reported without any real call.
  if (!offers_.unnamed_files) return EOPNOTSUPP;
  return PosixFileSystem::CreateUnnamed(dir_fd, mode, fd);
}

int RecordingFiles::CreateNamed(int dir_fd, const char* name, mode_t mode, int& fd) {
  if (const int err = PlantedUnderLock(FileCall::kCreateNamed)) return err;
  return PosixFileSystem::CreateNamed(dir_fd, name, mode, fd);
}

int RecordingFiles::Write(int fd, std::uint64_t offset, std::span<const std::uint8_t> data) {
  {
    std::lock_guard hold(lock_);
    // The hook gets the number this write will take, read before Planted raises the count; under
    // the lock, writes from both threads reach it one at a time. A hook that kills the process
    // leaves that write unrecorded.
    if (before_write) before_write(calls_[static_cast<int>(FileCall::kWrite)] + 1);
    struct stat st {};
    ::fstat(fd, &st);
    // The bits are recorded before the write, even for a write that then fails with the planted
    // error; 07777 keeps the setuid, setgid and sticky bits with rwx.
    modes_.push_back(st.st_mode & 07777);
    write_offsets_.push_back(offset);
    if (const int err = Planted(FileCall::kWrite)) return err;
  }
  // The real write runs outside the lock, so only the record is made one thread at a time.
  return PosixFileSystem::Write(fd, offset, data);
}

int RecordingFiles::SetMode(int fd, mode_t mode) {
  if (const int err = PlantedUnderLock(FileCall::kSetMode)) return err;
  return PosixFileSystem::SetMode(fd, mode);
}

// A failed close has closed the descriptor all the same, as close(2) has.
int RecordingFiles::Close(int fd) {
  // The real close runs before the fault check, so the descriptor is gone even when the planted
  // error is returned and the real result is dropped.
  const int result = PosixFileSystem::Close(fd);
  if (const int err = PlantedUnderLock(FileCall::kClose)) return err;
  return result;
}

int RecordingFiles::Flush(int fd) {
  // Runs before any lock or record, so a hook that kills the process leaves this flush neither
  // counted nor made.
  if (before_flush) before_flush();
  struct stat st {};
  ::fstat(fd, &st);
  {
    std::lock_guard hold(lock_);
    if (S_ISDIR(st.st_mode)) ++folder_flushes_;
    // Folder flushes share kFlush's count and fault with file flushes, so fail_at counts both
    // kinds; only the sequence entry just added is relabelled below.
    const int err = Planted(FileCall::kFlush);
    if (S_ISDIR(st.st_mode)) sequence_.back() = FileCall::kFlushFolder;
    if (err) return err;
  }
  return PosixFileSystem::Flush(fd);
}

int RecordingFiles::Link(int fd, int dir_fd, const char* name) {
  if (const int err = PlantedUnderLock(FileCall::kLink)) return err;
  return PosixFileSystem::Link(fd, dir_fd, name);
}

int RecordingFiles::Rename(int dir_fd, const char* from, const char* to) {
  if (const int err = PlantedUnderLock(FileCall::kRename)) return err;
  return PosixFileSystem::Rename(dir_fd, from, to);
}

// Counted with renames: the same step, without replacing.
int RecordingFiles::RenameNoReplace(int dir_fd, const char* from, const char* to) {
  if (const int err = PlantedUnderLock(FileCall::kRename)) return err;
  return PosixFileSystem::RenameNoReplace(dir_fd, from, to);
}

int RecordingFiles::CopyRange(int from_fd, std::uint64_t from, int to_fd, std::uint64_t to, std::uint64_t length) {
  if (const int err = PlantedUnderLock(FileCall::kCopyRange)) return err;
  return PosixFileSystem::CopyRange(from_fd, from, to_fd, to, length);
}

void RecordingFiles::StartWriteBack(int fd, std::uint64_t offset, std::uint64_t length) {
  // The planted error is counted but has no effect, since this call returns nothing; the
  // write-back always starts.
  PlantedUnderLock(FileCall::kStartWriteBack);
  PosixFileSystem::StartWriteBack(fd, offset, length);
}

}  // namespace qel_test
