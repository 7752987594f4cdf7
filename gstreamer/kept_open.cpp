#include "gstreamer/kept_open.h"

#include <sys/stat.h>

#include "com/apartment.h"

FileIdentity IdentityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

KeptOpen::KeptOpen(const std::string& path, std::string_view key, FileIdentity identity)
    : path_(path), key_(key.begin(), key.end()), identity_(identity) {}

// The apartment is needed only to activate the component; its objects are
// free-threaded.
HRESULT KeptOpen::Open(const std::string& path, std::string_view key, std::unique_ptr<KeptOpen>& out) {
  std::unique_ptr<KeptOpen> opened(new KeptOpen(path, key, IdentityOf(path)));
  CoInitialize();
  const HRESULT hr = OpenProtectedStream(path, View(opened->key_), opened->stream_);
  CoUninitialize();
  if (SUCCEEDED(hr)) out = std::move(opened);
  return hr;
}

bool KeptOpen::Serves(const std::string& path, std::string_view key) const {
  return path == path_ && key == View(key_) && IdentityOf(path) == identity_;
}
