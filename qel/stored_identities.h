#pragma once
// The identities in the user's key store, and the recipients a command line
// names.
#include <string>
#include <vector>

#include "client/recipient_text.h"
#include "qel/options.h"

// The stored keys that are identities; none when the store cannot be read.
std::vector<X25519Bytes> StoredIdentities();

// The recipients of -r and of each line of each -R file (blank lines and
// lines starting with '#' skipped); false with the reason in `error`.
bool ReadRecipients(const Options& options, std::vector<X25519Bytes>& recipients, std::string& error);
