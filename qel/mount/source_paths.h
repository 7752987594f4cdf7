#pragma once
// Names under the source folder, opened without ever entering the mount's
// own file system: a lookup there from inside the daemon waits on the
// daemon itself, for good. Every component is opened alone, with O_PATH and
// O_NOFOLLOW, which asks nothing of the file system it lands on (also when
// it is the mount's root), and its device is read with AT_STATX_DONT_SYNC,
// which asks nothing of it either. A component on the mount's device ends
// the walk before anything is asked of it. Links are followed by hand, their
// text taken as text, so neither a link into the mount by any path nor a
// /proc "magic" link can lead the kernel there.
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <string>

// What a name led to: an O_PATH descriptor of it, or why not.
class SourceEntry {
 public:
  SourceEntry() = default;
  SourceEntry(SourceEntry&& other) noexcept;
  SourceEntry& operator=(SourceEntry&& other) noexcept;
  SourceEntry(const SourceEntry&) = delete;
  SourceEntry& operator=(const SourceEntry&) = delete;
  ~SourceEntry();

  bool found() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const struct stat& status() const { return status_; }
  // ENOENT, ELOOP, ENOTDIR...; 0 when found.
  int error() const { return error_; }
  // Whether the walk stopped at the mount's own file system.
  bool into_mount() const { return into_mount_; }
  // Its name for the component, which opens the descriptor's own file.
  std::string ProcPath() const;

 private:
  friend class SourcePaths;
  static SourceEntry Failed(int error, bool into_mount = false);
  int fd_ = -1;
  struct stat status_ {};
  int error_ = ENOENT;
  bool into_mount_ = false;
};

class SourcePaths {
 public:
  // Takes over `folder`, an open descriptor of the source folder.
  explicit SourcePaths(int folder);
  ~SourcePaths();
  SourcePaths(const SourcePaths&) = delete;
  SourcePaths& operator=(const SourcePaths&) = delete;

  // The device of the mount, once it is mounted; no name is walked before.
  void SetMountDevice(dev_t device) { mount_device_ = device; }

  // `name` ("a/b", or "." for the folder): every component but the last is a
  // folder of the source itself, never a link; the last is followed where it
  // is a link when `follow_last`, and its targets may hold links of their own.
  SourceEntry Open(const std::string& name, bool follow_last) const;

  // What `child` of the folder `parent` (a descriptor) is, with its status
  // in `st` when a folder or a file: neither when it is a link, something
  // else, or the mount's own.
  enum class Kind { kFolder, kFile, kNeither };
  Kind KindOf(int parent, const std::string& child, struct stat& st) const;

 private:
  const int folder_;
  dev_t mount_device_ = 0;
};
