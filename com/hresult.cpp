/*
 * Translates errno values to statuses and back through one table, searched in order. An errno the
 * table lacks, if positive and below 0x1000, is packed into the private range 0x8004B000 + errno,
 * so it can be recovered later. Any other unmatched errno becomes a read fault, which the write
 * variant turns into a write fault. ErrnoFromStatus reverses the table and then unpacks the
 * private range.
 */
#include "com/hresult.h"

#include <cerrno>
#include <cstdio>

namespace {

struct ErrnoStatus {
  int err;
  HRESULT status;
};

// Each errno with the system error that means the same; the first of two
// errnos with one status is the one it gives back.
constexpr ErrnoStatus kErrnoStatuses[] = {
    {ENOENT, HResultFromWin32(ERROR_FILE_NOT_FOUND)},
    {ENOTDIR, HResultFromWin32(ERROR_PATH_NOT_FOUND)},
    {EMFILE, HResultFromWin32(ERROR_TOO_MANY_OPEN_FILES)},
    {ENFILE, HResultFromWin32(ERROR_TOO_MANY_OPEN_FILES)},
    {EACCES, HResultFromWin32(ERROR_ACCESS_DENIED)},
    {EPERM, HResultFromWin32(ERROR_ACCESS_DENIED)},
    {EBADF, HResultFromWin32(ERROR_INVALID_HANDLE)},
    {EROFS, HResultFromWin32(ERROR_WRITE_PROTECT)},
    {EIO, HResultFromWin32(ERROR_READ_FAULT)},
    {EOPNOTSUPP, HResultFromWin32(ERROR_NOT_SUPPORTED)},
    {ENOSYS, HResultFromWin32(ERROR_NOT_SUPPORTED)},
    {EEXIST, HResultFromWin32(ERROR_FILE_EXISTS)},
    {EPIPE, HResultFromWin32(ERROR_BROKEN_PIPE)},
    {ENOSPC, HResultFromWin32(ERROR_DISK_FULL)},
    {EBUSY, HResultFromWin32(ERROR_BUSY)},
    {ETXTBSY, HResultFromWin32(ERROR_BUSY)},
    {ENAMETOOLONG, HResultFromWin32(ERROR_FILENAME_EXCED_RANGE)},
    {EFBIG, HResultFromWin32(ERROR_FILE_TOO_LARGE)},
    {EISDIR, HResultFromWin32(ERROR_DIRECTORY)},
    {EDQUOT, HResultFromWin32(ERROR_DISK_QUOTA_EXCEEDED)},
    {ELOOP, HResultFromWin32(ERROR_CANT_RESOLVE_FILENAME)},
    {ENOMEM, E_OUTOFMEMORY},
    {EINVAL, E_INVALIDARG},
};

// Statuses of our own for the other errnos: 0x8004B000 + errno.
constexpr std::uint32_t kKeptErrnoBase = 0x8004B000u;
// Exclusive bound: the largest errno kept this way is 0xFFF.
constexpr int kKeptErrnoLimit = 0x1000;

}  // namespace

HRESULT HResultFromErrno(int err) {
  // Zero means the call did not fail.
  if (err == 0) return S_OK;
  for (const ErrnoStatus& entry : kErrnoStatuses) {
    if (entry.err == err) return entry.status;
  }
  // An errno the table lacks, say 100, gives 0x8004B064.
  if (err > 0 && err < kKeptErrnoLimit) return MakeStatus(kKeptErrnoBase + static_cast<std::uint32_t>(err));
  return HResultFromWin32(ERROR_READ_FAULT);
}

HRESULT HResultFromWriteErrno(int err) {
  const HRESULT hr = HResultFromErrno(err);
  // Catches both EIO and an errno too large to keep, since both arrive here as a read fault.
  return hr == HResultFromWin32(ERROR_READ_FAULT) ? HResultFromWin32(ERROR_WRITE_FAULT) : hr;
}

int ErrnoFromStatus(HRESULT hr) {
  // The table has no errno for a write fault, so EIO is given, the same as for a read fault.
  if (hr == HResultFromWin32(ERROR_WRITE_FAULT)) return EIO;
  for (const ErrnoStatus& entry : kErrnoStatuses) {
    if (entry.status == hr) return entry.err;
  }
  return ErrnoKeptInStatus(hr);
}

int ErrnoKeptInStatus(HRESULT hr) {
  const auto bits = static_cast<std::uint32_t>(hr);
  // The lower bound is strict, so the base itself, which would stand for errno 0, yields 0.
  return bits > kKeptErrnoBase && bits < kKeptErrnoBase + kKeptErrnoLimit ? static_cast<int>(bits - kKeptErrnoBase) : 0;
}

std::string StatusHex(HRESULT hr) {
  char text[16];
  // Eight hex digits and the terminator fit in the buffer.
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
  return text;
}
