// A failed system call's errno becomes a status whose text names that cause,
// not another one, and an errno of the same meaning can be read back from it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "com/hresult.h"
#include "com/status_text.h"

namespace {

TEST(ErrnoStatus, EachCauseKeepsItsOwnText) {
  struct Case {
    int err;
    const char* text;
  } cases[] = {
      {ENOENT, "The system cannot find the file specified."},
      {EIO, "The system cannot read from the specified device."},
      {ENOSPC, "There is not enough space on the disk."},
      {EDQUOT, "The requested file operation failed because the storage quota was exceeded."},
      {EFBIG, "The file size exceeds the limit allowed and cannot be saved."},
      {ELOOP, "The name of the file cannot be resolved by the system."},
      {ENOSYS, "The request is not supported."},
      {EPIPE, "The pipe has been ended."},
      {EBADF, "The handle is invalid."},
      {EEXIST, "The file exists."},
      {ESTALE, "Stale file handle."},  // no system error of the platform fits: the errno's own
      {ENXIO, "No such device or address."},
  };
  for (const Case& c : cases) {
    const HRESULT hr = HResultFromErrno(c.err);
    EXPECT_TRUE(FAILED(hr)) << std::strerror(c.err);
    EXPECT_EQ(DescribeStatus(hr), c.text) << std::strerror(c.err);
    EXPECT_EQ(HResultFromErrno(ErrnoFromStatus(hr)), hr) << std::strerror(c.err);
  }
}

TEST(ErrnoStatus, AWriteFaultIsNotAReadFault) {
  EXPECT_EQ(HResultFromWriteErrno(EIO), HResultFromWin32(ERROR_WRITE_FAULT));
  EXPECT_EQ(ErrnoFromStatus(HResultFromWin32(ERROR_WRITE_FAULT)), EIO);
  EXPECT_EQ(HResultFromWriteErrno(ENOSPC), HResultFromErrno(ENOSPC));
  EXPECT_EQ(HResultFromErrno(0), S_OK);
  EXPECT_EQ(ErrnoFromStatus(E_FAIL), 0);
}

}  // namespace
