/*
 * Collects X25519 keys from two places: the identities among the user's stored keys, and the
 * recipients named by -r and -R. Recipients are kept in the order they first appear, and later
 * duplicates are dropped.
 */
#include "qel/stored_identities.h"

#include <algorithm>
#include <fstream>

#include "client/key_store.h"

std::vector<X25519Bytes> StoredIdentities() {
  std::vector<StoredKey> keys;
  std::vector<X25519Bytes> identities;
  // Keys returns an error text that is empty on success; any error gives an empty list instead of
  // a failure.
  if (!KeyStoreForThisUser()->Keys(keys).empty()) return identities;
  for (const StoredKey& key : keys) {
    // Stored keys that do not parse as identities are passed over without a message.
    if (auto secret = ParseIdentity(View(key.key))) identities.push_back(*secret);
  }
  return identities;
}

namespace {

bool AddRecipient(const std::string& text, std::vector<X25519Bytes>& recipients, std::string& error) {
  const auto recipient = ParseRecipient(text, error);
  if (!recipient) return false;
  if (std::find(recipients.begin(), recipients.end(), *recipient) == recipients.end()) recipients.push_back(*recipient);
  return true;
}

bool AddRecipientsOfFile(const std::string& path, std::vector<X25519Bytes>& recipients, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read the recipients file " + path;
    return false;
  }
  for (std::string line; std::getline(in, line);) {
    // Drops the '\r' of a CRLF line, so a file with Windows line endings parses the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // The first bad line stops the whole read; recipients added before it stay in the vector, and
    // `error` holds the parser's reason.
    if (!AddRecipient(line, recipients, error)) return false;
  }
  return true;
}

}  // namespace

bool ReadRecipients(const Options& options, std::vector<X25519Bytes>& recipients, std::string& error) {
  for (const std::string& text : options.recipients) {
    if (!AddRecipient(text, recipients, error)) return false;
  }
  for (const std::string& path : options.recipient_files) {
    if (!AddRecipientsOfFile(path, recipients, error)) return false;
  }
  return true;
}
