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

enum class Durability {
  kWhenReplacing,  // flushed only when it replaces a file
  kAlways,         // flushed before Commit returns, with its folder
};

class AtomicFile {
 public:
  // Checks the target's folder and name and opens the file; nothing is
  // written yet. Refuses a missing or unwritable folder and a folder as
  // the target. On failure `out` holds nothing to commit.
  static HRESULT Create(const std::string& target, Durability durability, FileSystem& files, AtomicFile& out);

  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Removes the stand-in name unless committed.
  ~AtomicFile();

  // Writes `data` at `offset`, from any thread; a file that will be flushed
  // starts its write-back now, so that the flush at the end has little left
  // to do.
  HRESULT WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data);
  // Gives the file `mode`, flushes it where its durability asks, and puts it
  // under the target's name, replacing a file there.
  HRESULT Commit(mode_t mode);

 private:
  HRESULT CreateFile();
  HRESULT CreateUnderStandInName();
  HRESULT PutInPlace();
  HRESULT LinkOverTarget();

  FileSystem* files_ = nullptr;
  PosixFile folder_;
  PosixFile file_;
  std::string name_;        // the target's name in its folder
  std::string stand_in_;    // the file's name until committed; empty while unnamed
  bool durable_ = false;
  bool replacing_ = false;  // a file of the target's name existed
};

}  // namespace qel
