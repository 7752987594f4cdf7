#pragma once
// Which memory-hard key derivation opening a .qel costs: the one of its
// salt and work factors, read from its header as docs/qel-format.md lays it
// out. Files of one `qel encrypt` run share theirs; a crafted file may ask
// for the highest work factors readers accept, with no key needed to make it.
// A version 3 file with a stanza for a stored identity, or with no key-text
// stanza, costs none.
#include <cstdint>
#include <string>
#include <vector>

#include "client/recipient_text.h"
#include "qel/mount/source_paths.h"

struct KeyDerivation {
  std::string id;          // laid out as a version 2 header's start: format, work factors, salt
  std::uint64_t cost = 0;  // N r p, as scrypt spends it
  bool needed = true;
  std::string Describe() const;
  // More than what qel writes new files with.
  bool IsSlow() const;
};

// Of the regular file `entry`, opened by the identities of `recipients`
// where it has a stanza for one; false with errno when it cannot be read. A
// file too short for a header has a derivation of what it holds, which the
// component refuses before deriving anything.
bool ReadKeyDerivation(const SourceEntry& entry, const std::vector<X25519Bytes>& recipients, KeyDerivation& derivation);
