#pragma once
// What tells a file from another under the same name, and from itself
// before a change: one that replaced it has another inode, one changed in
// place a new length or new times, as tar and rsync compare them.
#include <sys/stat.h>

#include <cstdint>

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t length = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

inline FileStamp FileStampOf(const struct stat& st) {
  constexpr std::int64_t kNsPerS = 1'000'000'000;
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_size), std::int64_t{st.st_mtim.tv_sec} * kNsPerS + st.st_mtim.tv_nsec,
          std::int64_t{st.st_ctim.tv_sec} * kNsPerS + st.st_ctim.tv_nsec};
}
