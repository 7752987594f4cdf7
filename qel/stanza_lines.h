#pragma once
// What `qel info` says of a file's ways in: the key text and each recipient,
// never a key.
#include <string>

#include "client/protected_stream.h"
#include "contracts/ZRCryptoTypes.h"

// One line for each stanza of the loaded file; for versions 1 and 2 the
// key derivation alone, as before.
HRESULT StanzaLines(ProtectedStream& stream, const ZRCryptoFileInfo& info, std::string& lines);
