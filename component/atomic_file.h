#pragma once
// A new file that appears under its name only when complete: written to a
// temporary file in the target's folder, then flushed and renamed over it.
#include <string>

#include "component/posix_file.h"

namespace qel {

class AtomicFile {
 public:
  // Creates the temporary file beside `target`.
  static HRESULT Create(const std::string& target, AtomicFile& out);

  AtomicFile() = default;
  AtomicFile(AtomicFile&&) = default;
  AtomicFile& operator=(AtomicFile&&) = default;
  // Removes the temporary file unless committed.
  ~AtomicFile();

  const PosixFile& file() const { return file_; }
  // Flushes and renames over the target.
  HRESULT Commit();

 private:
  PosixFile file_;
  std::string temp_path_;
  std::string target_;
};

}  // namespace qel
