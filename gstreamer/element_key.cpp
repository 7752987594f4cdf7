/*
 * Gives the plugin's elements the key-file property and the unlock that tries the known keys,
 * turning how that attempt ended into the matching element error. UnlockWithElementKeys passes the
 * property's value to NamedKeyFiles, runs UnlockWithKnownKeys with the caller's unlock, and
 * reports through posted whether an error went out, so the caller need not post another.
 */
#include "gstreamer/element_key.h"

#include "contracts/zr_crypto_status.h"
#include "gstreamer/pin_src.h"

namespace {

// Posts the error for what the known keys came to; true when it did.
bool PostKeyError(GstElement* element, const KnownKeysOutcome& outcome) {
  using End = KnownKeysOutcome::End;
  switch (outcome.end) {
    case End::kDone:
      // A finished attempt posts nothing, whatever its status.
      return false;
    case End::kUnreadableKeyFile:
      GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ,
                        ("Could not read a key from the key file \"%s\".", outcome.key_file.c_str()),
                        ("%s", KeyFileProblem(outcome.error).c_str()));
      break;
    case End::kNoStoredKeyFits:
      GST_ELEMENT_ERROR(element, STREAM, DECRYPT_NOKEY,
                        ("No stored key opens this file: store its key with \"qel key add\"."), (nullptr));
      break;
    case End::kNamedKeysWrong:
      // All named keys wrong is posted through the pin source's status error, carrying
      // QEL_E_WRONG_KEY.
      gst_qel_post_status_error(element, QEL_E_WRONG_KEY);
      break;
    case End::kNoKey:
      GST_ELEMENT_ERROR(element, STREAM, DECRYPT_NOKEY,
                        ("No key: store one with \"qel key add\", or name a key file in the property key-file or %s.",
                         kKeyFileVariable),
                        (nullptr));
      break;
  }
  return true;
}

}  // namespace

GParamSpec* KeyFileProperty() {
  // The property can be changed only while the element is at READY or below.
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
  return g_param_spec_string("key-file", "Key file",
                             "A file holding the key, tried before the one QEL_KEY_FILE names and the stored keys",
                             nullptr, flags);
}

HRESULT UnlockWithElementKeys(GstElement* element, const std::string& key_file, const KnownKeyUnlocks& unlock,
                              bool& posted) {
  const KnownKeysOutcome outcome = UnlockWithKnownKeys(NamedKeyFiles(key_file), unlock);
  posted = PostKeyError(element, outcome);
  return outcome.status;
}
