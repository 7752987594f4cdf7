/*
 * Unlocks a protected stream for the VLC filter. UnlockForVlc first tries the key file and the
 * stored keys through UnlockWithKnownKeys. When those end without a decision, AskForKey loops on
 * VLC's login dialog until a key fits or the user gives up. Errors go to VLC's error dialog, and
 * the file is shown by its name only.
 */
#include "vlc/module_keys.h"

#include <vlc_dialog.h>
#include <vlc_url.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "client/key_file.h"
#include "client/known_keys.h"
#include "com/status_text.h"
#include "contracts/zr_crypto_status.h"

namespace {

constexpr char kTitle[] = "Protected media file";

// The file's name alone: the address may hold a user's password.
std::string ShownName(const stream_t* filter) {
  std::string name = filter->psz_url ? filter->psz_url : "";
  name = name.substr(0, name.find_first_of("?#"));
  name = name.substr(name.rfind('/') + 1);
  vlc_uri_decode(name.data());
  // vlc_uri_decode shortens the text in place without resizing the string, so the result is
  // rebuilt up to the new terminating null.
  return name.c_str();
}

void ShowError(stream_t* filter, const std::string& text) {
  vlc_dialog_display_error(filter, kTitle, "%s", text.c_str());
}

// What the known keys came to, unless a key opened the file.
void ShowKnownKeysError(stream_t* filter, const KnownKeysOutcome& outcome) {
  using End = KnownKeysOutcome::End;
  switch (outcome.end) {
    case End::kDone:
      // A successful kDone shows nothing.
      if (FAILED(outcome.status)) ShowStatusError(filter, outcome.status);
      break;
    case End::kUnreadableKeyFile:
      ShowError(filter, "Could not read a key from the key file \"" + outcome.key_file +
                            "\": " + KeyFileProblem(outcome.error) + ".");
      break;
    case End::kNoStoredKeyFits:
      ShowError(filter, "No stored key opens this file: store its key with \"qel key add\".");
      break;
    case End::kNamedKeysWrong:
      ShowStatusError(filter, QEL_E_WRONG_KEY);
      break;
    case End::kNoKey:
      ShowError(filter,
                std::string("No key: store one with \"qel key add\", or name a key file in ") + kKeyFileVariable + ".");
      break;
  }
}

// Frees what the login dialog gave, the key's bytes wiped first.
void FreeAnswer(char* user, char* password) {
  // The length is taken before the free, so the key's bytes are cleared while they are still
  // owned.
  if (password) explicit_bzero(password, std::strlen(password));
  std::free(password);
  std::free(user);
}

// Asks for the key until one opens the file or the user gives up. Gives
// S_FALSE when VLC has no dialog to ask with.
HRESULT AskForKey(stream_t* filter, ProtectedStream& opened) {
  const std::string name = ShownName(filter);
  for (;;) {
    char* user = nullptr;
    char* password = nullptr;
    const int answer = vlc_dialog_wait_login(filter, &user, &password, nullptr, "(not used)", kTitle,
                                             "Type the key of \"%s\" as its password.", name.c_str());
    // A negative answer means VLC could not show a dialog, and zero means the user cancelled.
    if (answer < 0) return S_FALSE;
    if (answer == 0) return QEL_E_NO_KEY;
    std::string key = password ? password : "";
    FreeAnswer(user, password);
    const HRESULT hr = UnlockProtectedStream(key, opened);
    // The copy of the key is wiped whatever the unlock gave.
    WipeKey(key);
    // Only a wrong key asks again, after telling the user. Success and any other failure end the
    // loop.
    if (hr != QEL_E_WRONG_KEY) return hr;
    ShowStatusError(filter, hr);
  }
}

}  // namespace

void ShowStatusError(stream_t* filter, HRESULT status) { ShowError(filter, DescribeStatus(status)); }

HRESULT UnlockForVlc(stream_t* filter, ProtectedStream& opened) {
  const KnownKeysOutcome outcome = UnlockWithKnownKeys(
      NamedKeyFiles({}), {[&](const std::vector<X25519Bytes>& identities) {
                            return UnlockProtectedStreamWithIdentities(identities, opened);
                          },
                          [&](std::string_view key) { return UnlockProtectedStream(key, opened); }});
  using End = KnownKeysOutcome::End;
  // These two outcomes are final, so the dialog is not offered.
  if (outcome.end == End::kDone || outcome.end == End::kUnreadableKeyFile) {
    ShowKnownKeysError(filter, outcome);
    return outcome.status;
  }
  const HRESULT asked = AskForKey(filter, opened);
  // With no dialog to ask with, the known keys' outcome is reported and returned instead.
  if (asked == S_FALSE) {
    ShowKnownKeysError(filter, outcome);
    return outcome.status;
  }
  // A cancelled dialog is not shown as an error, though it still fails the open.
  if (FAILED(asked) && asked != QEL_E_NO_KEY) ShowStatusError(filter, asked);
  return asked;
}
