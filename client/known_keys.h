#pragma once
// The keys a player that cannot prompt on a terminal tries, in this order:
// the identities the user stored (qel keygen), which cost no key derivation,
// then the key files it is told of (a property, then QEL_KEY_FILE), then each
// key text the user stored (qel key add). The GStreamer elements and the VLC module
// alike, so that a key that opens a file in one opens it in the other.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/recipient_text.h"
#include "com/hresult.h"

inline constexpr char kKeyFileVariable[] = "QEL_KEY_FILE";

// `first` (unless empty), then the file QEL_KEY_FILE names.
std::vector<std::string> NamedKeyFiles(const std::string& first);

struct KnownKeysOutcome {
  enum class End {
    kDone,               // a key opened the stream, or the stream failed otherwise: see `status`
    kUnreadableKeyFile,  // `key_file` could not be read: `error` is its errno, 0 for an empty file
    kNoStoredKeyFits,    // no file was named; keys or identities are stored, none opened the stream
    kNamedKeysWrong,     // the named files' keys were wrong, and nothing stored opened it
    kNoKey,              // neither a named file nor a stored key
  };
  End end = End::kNoKey;
  HRESULT status = S_OK;
  std::string key_file;
  int error = 0;
};

struct KnownKeyUnlocks {
  // With the stored identities alone, once, when any are stored.
  std::function<HRESULT(const std::vector<X25519Bytes>& identities)> identities;
  std::function<HRESULT(std::string_view key)> key;
};

// Tries the identities, then each key text in turn, until one opens the
// stream (S_OK) or one fails otherwise than as a wrong key. Each key is
// wiped after its try.
KnownKeysOutcome UnlockWithKnownKeys(const std::vector<std::string>& named_files, const KnownKeyUnlocks& unlock);

// What an unreadable key file's `error` means, for messages.
std::string KeyFileProblem(int error);
