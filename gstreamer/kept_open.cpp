#include "gstreamer/kept_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "com/apartment.h"

namespace {

// The bytes kept of `key`, to tell whether a later open asks for the same.
std::string_view BytesOf(const OpeningKey& key) {
  if (!key.identities) return key.key_text;
  return {reinterpret_cast<const char*>(key.identities->data()), key.identities->size() * sizeof(X25519Bytes)};
}

HRESULT Unlock(const OpeningKey& key, ProtectedStream& stream) {
  return key.identities ? UnlockProtectedStreamWithIdentities(*key.identities, stream)
                        : UnlockProtectedStream(key.key_text, stream);
}

// The file `path` names now; all zero when it names none.
FileStamp StampOfPath(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? FileStampOf(st) : FileStamp{};
}

}  // namespace

KeptOpen::KeptOpen(const std::string& path, const OpeningKey& key, FileStamp stamp)
    : path_(path),
      by_identities_(key.identities != nullptr),
      key_(BytesOf(key).begin(), BytesOf(key).end()),
      stamp_(stamp) {}

// The component opens the file this descriptor holds, so that the stamp
// kept is that of the file opened, also when the path is given another file
// meanwhile. The apartment is needed only to activate the component; its
// objects are free-threaded.
HRESULT KeptOpen::Open(const std::string& path, const OpeningKey& key, std::unique_ptr<KeptOpen>& out) {
  // Not waiting on a FIFO: the component refuses what is not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    const HRESULT failed = HResultFromErrno(errno);
    if (fd >= 0) ::close(fd);
    return failed;
  }
  std::unique_ptr<KeptOpen> opened(new KeptOpen(path, key, FileStampOf(st)));
  CoInitialize();
  HRESULT hr = OpenProtectedStream("/proc/self/fd/" + std::to_string(fd), std::nullopt, opened->stream_);
  CoUninitialize();
  if (SUCCEEDED(hr)) hr = Unlock(key, opened->stream_);
  ::close(fd);  // the component holds a descriptor of its own
  if (SUCCEEDED(hr)) out = std::move(opened);
  return hr;
}

bool KeptOpen::Serves(const std::string& path, const OpeningKey& key) const {
  return path == path_ && (key.identities != nullptr) == by_identities_ && BytesOf(key) == View(key_) &&
         StampOfPath(path) == stamp_;
}
