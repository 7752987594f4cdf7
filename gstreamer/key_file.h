#pragma once
// The key a key file holds: its bytes without one trailing line break (LF
// or CRLF), as the qel tool reads it; nothing when it cannot be read or is
// empty.
#include <optional>
#include <string>

std::optional<std::string> ReadKeyFile(const std::string& path);

// Overwrites a key's bytes before its memory is given back.
void WipeKey(std::string& key);
