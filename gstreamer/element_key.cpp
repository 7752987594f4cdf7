#include "gstreamer/element_key.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "client/key_file.h"
#include "client/key_store.h"
#include "contracts/zr_crypto_status.h"
#include "gstreamer/pin_src.h"

namespace {

// The named key files: the property's, then the environment's.
std::vector<std::string> NamedKeyFiles(const std::string& key_file) {
  std::vector<std::string> named;
  if (!key_file.empty()) named.push_back(key_file);
  const char* from_environment = std::getenv(kKeyFileVariable);
  if (from_environment && *from_environment && from_environment != key_file) named.emplace_back(from_environment);
  return named;
}

bool PostUnreadable(GstElement* element, const std::string& path, int error) {
  GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ, ("Could not read a key from the key file \"%s\".", path.c_str()),
                    ("%s", error == EFBIG ? "the file is larger than 64 KiB"
                           : error        ? g_strerror(error)
                                          : "the file is empty"));
  return true;
}

}  // namespace

GParamSpec* KeyFileProperty() {
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
  return g_param_spec_string("key-file", "Key file",
                             "A file holding the key, tried before the one QEL_KEY_FILE names and the stored keys",
                             nullptr, flags);
}

HRESULT UnlockWithElementKeys(GstElement* element, const std::string& key_file,
                              const std::function<HRESULT(std::string_view key)>& unlock, bool& posted) {
  posted = false;
  const std::vector<std::string> named = NamedKeyFiles(key_file);
  for (const std::string& path : named) {
    int error = 0;
    std::optional<std::string> key = ReadKeyFile(path, error);
    if (!key) {
      posted = PostUnreadable(element, path, error);
      return QEL_E_NO_KEY;
    }
    const HRESULT hr = unlock(*key);
    WipeKey(*key);
    if (hr != QEL_E_WRONG_KEY) return hr;
  }
  std::vector<StoredKey> stored;
  KeyStoreForThisUser()->Keys(stored);
  for (const StoredKey& key : stored) {
    const HRESULT hr = unlock(View(key.key));
    if (hr != QEL_E_WRONG_KEY) return hr;
  }
  posted = true;
  if (!stored.empty()) {
    GST_ELEMENT_ERROR(element, STREAM, DECRYPT_NOKEY,
                      ("No stored key opens this file: store its key with \"qel key add\"."), (nullptr));
  } else if (!named.empty()) {
    gst_qel_post_status_error(element, QEL_E_WRONG_KEY);
  } else {
    GST_ELEMENT_ERROR(element, STREAM, DECRYPT_NOKEY,
                      ("No key: store one with \"qel key add\", or name a key file in the property key-file or %s.",
                       kKeyFileVariable),
                      (nullptr));
  }
  return QEL_E_WRONG_KEY;
}
