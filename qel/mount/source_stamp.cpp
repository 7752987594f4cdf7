/*
 * Turns a file's status into its stamp, with both times counted in whole nanoseconds.
 */
#include "qel/mount/source_stamp.h"

namespace {

std::int64_t Nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

}  // namespace

SourceStamp StampOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
}
