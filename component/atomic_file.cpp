#include "component/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace qel {

HRESULT AtomicFile::Create(const std::string& target, AtomicFile& out) {
  const std::filesystem::path path(target);
  const std::string name = "." + path.filename().string() + ".XXXXXX.part";
  std::string temp = (path.parent_path() / name).string();
  std::vector<char> pattern(temp.begin(), temp.end());
  pattern.push_back('\0');
  const int fd = ::mkstemps(pattern.data(), 5);
  if (fd < 0) return HResultFromErrno(errno);
  // mkstemps makes the file private; give it the mode a new file would get.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  out.file_ = PosixFile(fd);
  out.temp_path_ = pattern.data();
  out.target_ = target;
  return S_OK;
}

AtomicFile::~AtomicFile() {
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
}

HRESULT AtomicFile::Commit() {
  if (::fdatasync(file_.fd()) != 0) return HResultFromErrno(errno);
  if (::rename(temp_path_.c_str(), target_.c_str()) != 0) return HResultFromErrno(errno);
  temp_path_.clear();
  file_ = PosixFile();
  return S_OK;
}

}  // namespace qel
