#include "com/hresult.h"

#include <cerrno>
#include <cstdio>

HRESULT HResultFromErrno(int err) {
  switch (err) {
    case 0:
      return S_OK;
    case ENOENT:
      return HResultFromWin32(ERROR_FILE_NOT_FOUND);
    case ENOTDIR:
      return HResultFromWin32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
      return HResultFromWin32(ERROR_ACCESS_DENIED);
    case EROFS:
      return HResultFromWin32(ERROR_WRITE_PROTECT);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return HResultFromWin32(ERROR_DISK_FULL);
    case ENAMETOOLONG:
      return HResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
    case EISDIR:
      return HResultFromWin32(ERROR_DIRECTORY);
    case ENOMEM:
      return E_OUTOFMEMORY;
    case EINVAL:
      return E_INVALIDARG;
    default:
      return HResultFromWin32(ERROR_READ_FAULT);
  }
}

HRESULT HResultFromWriteErrno(int err) {
  const HRESULT hr = HResultFromErrno(err);
  return hr == HResultFromWin32(ERROR_READ_FAULT) ? HResultFromWin32(ERROR_WRITE_FAULT) : hr;
}

int ErrnoFromStatus(HRESULT hr) {
  static constexpr int kErrnos[] = {ENOENT, ENOTDIR, EACCES, EROFS, ENOSPC, ENAMETOOLONG, EISDIR, ENOMEM, EINVAL};
  for (const int err : kErrnos) {
    if (HResultFromErrno(err) == hr) return err;
  }
  return hr == HResultFromWin32(ERROR_READ_FAULT) || hr == HResultFromWin32(ERROR_WRITE_FAULT) ? EIO : 0;
}

std::string StatusHex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
  return text;
}
