#pragma once
// From key text to a file's payload key. scrypt with a salt gives a master
// key. Version 1 splits it with HKDF-SHA256 into a header MAC key and the
// payload key; version 2 takes a wrap key from it, which seals the file's
// own random key, and the payload key comes from that file key.
#include <span>
#include <string_view>

#include "component/qel_format.h"
#include "component/secret.h"

namespace qel {

// False when the library fails (for example out of memory).
bool DeriveMasterKey(std::string_view key_text, const Salt& salt, const KdfParams& kdf, SecretKey& master);
// HKDF-SHA256 of `from` with `label` as its info.
bool DeriveSubkey(const SecretKey& from, const char* label, SecretKey& out);
// The same with a salt.
bool DeriveSaltedSubkey(const SecretKey& from, std::span<const std::uint8_t> salt, const char* label, SecretKey& out);
// HMAC-SHA256 of `bytes`.
bool ComputeMac(const SecretKey& key, std::span<const std::uint8_t> bytes, Mac& mac);

// A file key sealed with ChaCha20-Poly1305, its tag after it; a failed open
// leaves `file_key` zero.
bool SealKey(const SecretKey& wrap_key, const Nonce& nonce, std::span<const std::uint8_t> aad,
             const SecretKey& file_key, WrappedKey& wrapped);
bool OpenKey(const SecretKey& wrap_key, const Nonce& nonce, std::span<const std::uint8_t> aad,
             const WrappedKey& wrapped, SecretKey& file_key);

// Version 1: HMAC-SHA256 over the header fields before the MAC, and its
// constant-time check.
bool ComputeHeaderMac(const SecretKey& header_key, const HeaderBytes& header, Mac& mac);
bool HeaderMacMatches(const SecretKey& header_key, const HeaderBytes& header);

// Version 2: the file key sealed with ChaCha20-Poly1305 under the wrap key
// and the header's wrap nonce, with the fields before it as associated
// data, so that a changed field fails the unwrap.
bool WrapFileKey(const SecretKey& wrap_key, const HeaderBytes& header, const SecretKey& file_key, WrappedKey& wrapped);
bool UnwrapFileKey(const SecretKey& wrap_key, const HeaderBytes& header, SecretKey& file_key);

// Fills `out` from the library's generator.
bool RandomBytes(std::span<std::uint8_t> out);

}  // namespace qel
