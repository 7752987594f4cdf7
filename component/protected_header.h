#pragma once
// Reading a protected file's header and checking a key against it.
#include <memory>
#include <string_view>

#include "component/master_keys.h"
#include "component/random_access_source.h"

namespace qel {

struct ProtectedHeader {
  HeaderBytes bytes{};
  Header fields;
  std::uint64_t file_length = 0;

  std::size_t size() const { return HeaderSize(fields); }
};

// Reads and parses the header at the start of `file`.
HRESULT ReadProtectedHeader(const RandomAccessSource& file, ProtectedHeader& header);

// Gives the file's payload key for `key_text`, through the master key
// `master_keys` hold for the header's salt or derive for it; a refused MAC
// or wrapped key is a wrong key. A version 3 file tries the identities
// `master_keys` hold first, and the key text only when none opens it. Then
// the authenticated plain length must fit the file's length.
HRESULT UnlockProtectedHeader(std::string_view key_text, const ProtectedHeader& header, MasterKeys& master_keys,
                              SecretKey& payload_key);

// As UnlockProtectedHeader, but gives the file key that the stanzas wrap,
// for a header made anew around the same payload. Version 1 has none.
HRESULT UnlockFileKey(std::string_view key_text, const ProtectedHeader& header, MasterKeys& master_keys,
                      SecretKey& file_key);

}  // namespace qel
