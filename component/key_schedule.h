#pragma once
// From key text to the keys of one file: scrypt with the file's salt gives a
// master key; HKDF-SHA256 splits it into a header MAC key and a payload key.
#include <memory>
#include <string_view>

#include "component/qel_format.h"
#include "component/secret.h"

namespace qel {

struct FileKeys {
  SecretKey header_key;
  SecretKey payload_key;
};

// Null when the library fails (for example out of memory).
std::unique_ptr<FileKeys> DeriveFileKeys(std::string_view key_text, const Salt& salt, const KdfParams& kdf);

// HMAC-SHA256 over the header fields before the MAC.
bool ComputeHeaderMac(const SecretKey& header_key, const HeaderBytes& header, Mac& mac);
// Constant-time check of the stored MAC.
bool HeaderMacMatches(const SecretKey& header_key, const HeaderBytes& header);

// Fills `out` from the library's generator.
bool RandomBytes(std::span<std::uint8_t> out);

}  // namespace qel
