#include "qel/mount/source_paths.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <utility>

namespace {

// As many as the kernel follows in one walk.
constexpr int kMaxLinks = 40;

struct Step {
  std::string name;
  bool follow;  // where it is a link
};

// The components of `path`, put before the steps left.
void PutFirst(const std::string& path, bool follow_last, bool follow_others, std::deque<Step>& steps) {
  std::deque<Step> first;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) first.push_back({path.substr(start, end - start), follow_others});
    start = end + 1;
  }
  if (!first.empty()) first.back().follow = follow_last;
  steps.insert(steps.begin(), first.begin(), first.end());
}

// The device and type the kernel holds for `name` of `dir`, asking nothing
// of the file system it lies on.
bool HeldStatus(int dir, const char* name, int flags, dev_t& device, mode_t& mode) {
  struct statx held {};
  if (::statx(dir, name, flags | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_TYPE, &held) != 0) return false;
  device = makedev(held.stx_dev_major, held.stx_dev_minor);
  mode = held.stx_mode;
  return true;
}

bool ReadLink(int fd, std::string& target) {
  char text[PATH_MAX];
  const ssize_t n = ::readlinkat(fd, "", text, sizeof text);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof text) return false;
  target.assign(text, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

SourceEntry::SourceEntry(SourceEntry&& other) noexcept { *this = std::move(other); }

SourceEntry& SourceEntry::operator=(SourceEntry&& other) noexcept {
  if (this == &other) return *this;
  if (fd_ >= 0) ::close(fd_);
  fd_ = std::exchange(other.fd_, -1);
  status_ = other.status_;
  error_ = other.error_;
  into_mount_ = other.into_mount_;
  return *this;
}

SourceEntry::~SourceEntry() {
  if (fd_ >= 0) ::close(fd_);
}

std::string SourceEntry::ProcPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

SourcePaths::SourcePaths(int folder) : folder_(folder) {}

SourcePaths::~SourcePaths() { ::close(folder_); }

SourceEntry SourceEntry::Failed(int error, bool into_mount) {
  SourceEntry failed;
  failed.error_ = error;
  failed.into_mount_ = into_mount;
  return failed;
}

// Walked from the folder's own descriptor, which stays open: a name costs
// one descriptor for each component, and the folder itself one of its own.
SourceEntry SourcePaths::Open(const std::string& name, bool follow_last) const {
  SourceEntry at;  // where the walk is, once it left the folder
  const auto here = [&] { return at.found() ? at.fd_ : folder_; };
  std::deque<Step> steps;
  PutFirst(name, follow_last, false, steps);
  int links = 0;
  while (!steps.empty()) {
    const Step step = std::move(steps.front());
    steps.pop_front();
    if (step.name == ".") continue;
    SourceEntry next;
    next.fd_ = ::openat(here(), step.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    dev_t device = 0;
    mode_t mode = 0;
    if (!next.found() || !HeldStatus(next.fd_, "", AT_EMPTY_PATH, device, mode)) return SourceEntry::Failed(errno);
    if (device == mount_device_) return SourceEntry::Failed(ENOENT, true);
    std::string target;
    if (!S_ISLNK(mode)) {
      if (!steps.empty() && !S_ISDIR(mode)) return SourceEntry::Failed(ENOTDIR);
      at = std::move(next);
    } else if (!step.follow) {
      return SourceEntry::Failed(ENOENT);  // a folder that is a link
    } else if (++links > kMaxLinks || !ReadLink(next.fd_, target)) {
      return SourceEntry::Failed(ELOOP);
    } else {
      PutFirst(target, true, true, steps);
      if (target.front() == '/') {
        SourceEntry root;
        root.fd_ = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (!root.found()) return SourceEntry::Failed(errno);
        at = std::move(root);
      }
    }
  }
  if (!at.found()) at.fd_ = ::openat(folder_, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (!at.found() || ::fstat(at.fd_, &at.status_) != 0) return SourceEntry::Failed(errno);
  at.error_ = 0;
  return at;
}

SourcePaths::Kind SourcePaths::KindOf(int parent, const std::string& child, struct stat& st) const {
  dev_t device = 0;
  mode_t mode = 0;
  // A mount point's status is its root's: the mount's own is not asked.
  if (!HeldStatus(parent, child.c_str(), 0, device, mode) || device == mount_device_) return Kind::kNeither;
  if (!S_ISDIR(mode) && !S_ISREG(mode)) return Kind::kNeither;
  if (::fstatat(parent, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::kNeither;
  if (S_ISDIR(st.st_mode)) return Kind::kFolder;
  return S_ISREG(st.st_mode) ? Kind::kFile : Kind::kNeither;
}
