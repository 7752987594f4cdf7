#pragma once
// A new file that appears under its name only when complete. It is written
// as an unnamed, private file in the target's folder and linked under its
// name at the end, so a job that is killed leaves nothing behind. Where the
// file system has no unnamed files, a short hidden name stands in and is
// removed on failure.
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

#include "component/file_system.h"
#include "component/posix_file.h"

namespace qel {

// What becomes of a file already under the target's name.
enum class Existing {
  kReplace,  // replaced in one step, if it is a regular file or a link
  kKeep,     // kept: the job fails with QEL_E_TARGET_EXISTS
};

enum class Durability {
  kWhenReplacing,  // flushed only when it replaces a file
  kAlways,         // flushed before Commit returns, with its folder
};

class AtomicFile {
 public:
  // Checks the target's folder and name and opens the file; nothing is
  // written yet. Refuses a missing or unwritable folder, a folder or another
  // file that is not regular as the target, and any existing target when
  // `existing` keeps it. On failure `out` holds nothing to commit.
  static HRESULT Create(const std::string& target, Existing existing, Durability durability, FileSystem& files,
                        AtomicFile& out);

  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Removes the stand-in name unless committed.
  ~AtomicFile();

  // Writes `data` at `offset`, from any thread; a file that will be flushed
  // starts its write-back now, so that the flush at the end has little left
  // to do.
  HRESULT WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data);
  // Copies `length` bytes of the open file `from_fd` at `from` to `to`.
  HRESULT CopyFrom(int from_fd, std::uint64_t from, std::uint64_t to, std::uint64_t length);
  // Gives the file `mode` (where the file system has modes), flushes it
  // where its durability asks, closes it and puts it under the target's
  // name, replacing a file there only if `existing` allows.
  HRESULT Commit(mode_t mode);

  // Whether WriteAt must be called at increasing offsets only: the target's
  // file system is not known to take writes in any order.
  bool writes_in_order() const { return in_order_; }

 private:
  HRESULT CheckExistingTarget(int folder_fd);
  HRESULT CreateFile();
  HRESULT CreateUnderStandInName();
  HRESULT SetMode(mode_t mode);
  HRESULT PutInPlace();
  HRESULT LinkUnderNewName();
  HRESULT TakeOverTheName();
  HRESULT MoveStandInToTarget();
  HRESULT CloseFile();
  bool NeedsWritesInOrder() const;

  FileSystem* files_ = nullptr;
  PosixFile folder_;
  PosixFile file_;
  std::string name_;      // the target's name in its folder
  std::string stand_in_;  // the file's name until committed; empty while unnamed
  Existing existing_ = Existing::kReplace;
  bool durable_ = false;
  bool replacing_ = false;  // a file of the target's name existed
  bool in_order_ = true;
};

}  // namespace qel
