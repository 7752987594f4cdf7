#pragma once
// What tells one .qel from another under the same name: a file replaced (a
// new inode) or changed in place (new times) has a new stamp.
#include <sys/stat.h>

#include <cstdint>

struct SourceStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t length = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const SourceStamp&) const = default;
};

SourceStamp StampOf(const struct stat& st);
