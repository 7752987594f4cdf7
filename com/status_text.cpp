/*
 * Keeps one process-wide map from status code to text, seeded with the runtime's own table and
 * extended by RegisterStatusTexts. DescribeStatus looks a code up in that map first. It then tries
 * an errno kept in the status by HResultFromErrno, and otherwise falls back to the code in hex.
 * One mutex guards the map for both calls.
 */
#include "com/status_text.h"

#include <map>
#include <mutex>
#include <system_error>

namespace {

// The runtime's own statuses and the system errors it carries.
constexpr StatusTextEntry kSystemStatusTexts[] = {
    {S_OK, "The operation completed successfully."},
    {S_FALSE, "The operation completed, with nothing to do."},
    {E_NOTIMPL, "Not implemented."},
    {E_NOINTERFACE, "No such interface supported."},
    {E_POINTER, "Invalid pointer."},
    {E_ABORT, "Operation aborted."},
    {E_FAIL, "Unspecified error."},
    {E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {E_INVALIDARG, "The parameter is incorrect."},
    {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)."},
    {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class."},
    {REGDB_E_CLASSNOTREG, "Class not registered."},
    {CO_E_NOTINITIALIZED, "CoInitialize has not been called."},
    {CO_E_DLLNOTFOUND, "The server module of the class could not be found."},
    {CO_E_ERRORINDLL, "The server module of the class is not a valid module."},
    {HResultFromWin32(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified."},
    {HResultFromWin32(ERROR_PATH_NOT_FOUND), "The system cannot find the path specified."},
    {HResultFromWin32(ERROR_ACCESS_DENIED), "Access is denied."},
    {HResultFromWin32(ERROR_INVALID_DATA), "The data is invalid."},
    {HResultFromWin32(ERROR_WRITE_PROTECT), "The media is write protected."},
    {HResultFromWin32(ERROR_WRITE_FAULT), "The system cannot write to the specified device."},
    {HResultFromWin32(ERROR_READ_FAULT), "The system cannot read from the specified device."},
    {HResultFromWin32(ERROR_DISK_FULL), "There is not enough space on the disk."},
    {HResultFromWin32(ERROR_FILENAME_EXCED_RANGE), "The filename or extension is too long."},
    {HResultFromWin32(ERROR_DIRECTORY), "The directory name is invalid."},
    {HResultFromWin32(ERROR_TOO_MANY_OPEN_FILES), "The system cannot open the file."},
    {HResultFromWin32(ERROR_INVALID_HANDLE), "The handle is invalid."},
    {HResultFromWin32(ERROR_NOT_SUPPORTED), "The request is not supported."},
    {HResultFromWin32(ERROR_FILE_EXISTS), "The file exists."},
    {HResultFromWin32(ERROR_BROKEN_PIPE), "The pipe has been ended."},
    {HResultFromWin32(ERROR_BUSY), "The requested resource is in use."},
    {HResultFromWin32(ERROR_FILE_TOO_LARGE), "The file size exceeds the limit allowed and cannot be saved."},
    {HResultFromWin32(ERROR_DISK_QUOTA_EXCEEDED),
     "The requested file operation failed because the storage quota was exceeded."},
    {HResultFromWin32(ERROR_CANT_RESOLVE_FILENAME), "The name of the file cannot be resolved by the system."},
};

// Texts are copied: a module that registered may be unloaded later.
struct Registry {
  // As a function-local static, the registry is built and seeded on first use, with its
  // initialisation run once even across threads.
  Registry() {
    for (const StatusTextEntry& entry : kSystemStatusTexts) texts.emplace(entry.code, entry.text);
  }

  std::mutex lock;
  // Each text is owned by the map as a std::string, independent of the registering table.
  std::map<HRESULT, std::string> texts;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

bool RegisterStatusTexts(std::span<const StatusTextEntry> table) {
  Registry& registry = TheRegistry();
  std::lock_guard hold(registry.lock);
  // emplace leaves an existing code alone, so the first text for a code wins and the system texts
  // cannot be replaced. The call always returns true.
  for (const StatusTextEntry& entry : table) registry.texts.emplace(entry.code, entry.text);
  return true;
}

std::string DescribeStatus(HRESULT hr) {
  Registry& registry = TheRegistry();
  std::lock_guard hold(registry.lock);
  if (const auto found = registry.texts.find(hr); found != registry.texts.end()) return found->second;
  // A kept status such as 0x8004B064 gives the errno text for 100 plus a full stop. A text
  // registered for that code takes precedence.
  if (const int err = ErrnoKeptInStatus(hr)) return std::generic_category().message(err) + ".";
  // For example, 0x80000001 gives "Unknown error 0x80000001.".
  return "Unknown error 0x" + StatusHex(hr) + ".";
}
