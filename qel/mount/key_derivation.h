#pragma once
// Which memory-hard key derivation opening a .qel costs: the one of its
// salt and work factors, read from its header as docs/qel-format.md lays it
// out. Files of one `qel encrypt` run share theirs; a crafted file may ask
// for the highest work factors readers accept, with no key needed to make it.
#include <cstdint>
#include <string>

#include "qel/mount/source_paths.h"

struct KeyDerivation {
  std::string id;          // the header's format and work factor bytes, and its salt
  std::uint64_t cost = 0;  // N r p, as scrypt spends it
  std::string Describe() const;
  // More than what qel writes new files with.
  bool IsSlow() const;
};

// Of the regular file `entry`; false with errno when it cannot be read. A
// file too short for a header has a derivation of what it holds, which the
// component refuses before deriving anything.
bool ReadKeyDerivation(const SourceEntry& entry, KeyDerivation& derivation);
