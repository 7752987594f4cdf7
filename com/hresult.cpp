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

int ErrnoFromStatus(HRESULT hr) {
  static constexpr int kErrnos[] = {ENOENT, ENOTDIR, EACCES, EROFS, ENOSPC, ENAMETOOLONG, EISDIR, ENOMEM, EINVAL};
  for (const int err : kErrnos) {
    if (HResultFromErrno(err) == hr) return err;
  }
  return hr == HResultFromWin32(ERROR_READ_FAULT) ? EIO : 0;
}

std::string SystemStatusText(HRESULT hr) {
  switch (hr) {
    case S_OK:
      return "The operation completed successfully.";
    case S_FALSE:
      return "The operation completed, with nothing to do.";
    case E_NOTIMPL:
      return "Not implemented.";
    case E_NOINTERFACE:
      return "No such interface supported.";
    case E_POINTER:
      return "Invalid pointer.";
    case E_ABORT:
      return "Operation aborted.";
    case E_FAIL:
      return "Unspecified error.";
    case E_OUTOFMEMORY:
      return "Not enough memory resources are available to complete this operation.";
    case E_INVALIDARG:
      return "The parameter is incorrect.";
    case CLASS_E_NOAGGREGATION:
      return "Class does not support aggregation (or class object is remote).";
    case CLASS_E_CLASSNOTAVAILABLE:
      return "ClassFactory cannot supply requested class.";
    case REGDB_E_CLASSNOTREG:
      return "Class not registered.";
    case CO_E_NOTINITIALIZED:
      return "CoInitialize has not been called.";
    case CO_E_DLLNOTFOUND:
      return "The server module of the class could not be found.";
    case CO_E_ERRORINDLL:
      return "The server module of the class is not a valid module.";
  }
  switch (static_cast<std::uint32_t>(hr) ^ 0x80070000u) {
    case ERROR_FILE_NOT_FOUND:
      return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND:
      return "The system cannot find the path specified.";
    case ERROR_ACCESS_DENIED:
      return "Access is denied.";
    case ERROR_INVALID_DATA:
      return "The data is invalid.";
    case ERROR_WRITE_PROTECT:
      return "The media is write protected.";
    case ERROR_READ_FAULT:
      return "The system cannot read from the specified device.";
    case ERROR_DISK_FULL:
      return "There is not enough space on the disk.";
    case ERROR_FILENAME_EXCED_RANGE:
      return "The filename or extension is too long.";
    case ERROR_DIRECTORY:
      return "The directory name is invalid.";
  }
  return {};
}

std::string StatusHex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
  return text;
}
