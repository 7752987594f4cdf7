/*
 * Finds a file's payload key by one path per format version, then checks the header against the
 * file's length. Version 1 checks a header MAC with a key derived from the master key. Version 2
 * unwraps a file key with a derived wrap key. Version 3 unwraps it from a stanza, by identity or
 * key text, and then checks the header MAC with it. Versions 2 and 3 derive the payload key from
 * that file key.
 */
#include "component/protected_header.h"

#include <algorithm>

#include "component/key_schedule.h"
#include "component/stanza_keys.h"
#include "contracts/zr_crypto_status.h"

namespace qel {
namespace {

HRESULT PayloadKeyOfVersion1(const SecretKey& master, const HeaderBytes& header, SecretKey& payload_key) {
  SecretKey header_key;
  // A MAC mismatch is reported as a wrong key before any payload key is derived.
  if (!DeriveSubkey(master, kHeaderKeyLabel, header_key)) return QEL_E_CRYPTO;
  if (!HeaderMacMatches(header_key, header)) return QEL_E_WRONG_KEY;
  return DeriveSubkey(master, kPayloadKeyLabel, payload_key) ? S_OK : QEL_E_CRYPTO;
}

HRESULT FileKeyOfVersion2(const SecretKey& master, const HeaderBytes& header, SecretKey& file_key) {
  SecretKey wrap_key;
  if (!DeriveSubkey(master, kWrapKeyLabel, wrap_key)) return QEL_E_CRYPTO;
  return UnwrapFileKey(wrap_key, header, file_key) ? S_OK : QEL_E_WRONG_KEY;
}

bool FileKeyFromIdentities(const Header& header, const MasterKeys& master_keys, SecretKey& file_key) {
  // Every identity meets every stanza, with identities outermost; the first unwrap wins.
  for (const auto& identity : master_keys.identities()) {
    for (const Stanza& stanza : header.stanzas) {
      if (UnwrapForIdentity(*identity, stanza, file_key)) return true;
    }
  }
  return false;
}

HRESULT FileKeyFromKeyText(std::string_view key_text, const Header& header, MasterKeys& master_keys,
                           SecretKey& file_key) {
  const auto stanza = std::find_if(header.stanzas.begin(), header.stanzas.end(),
                                   [](const Stanza& s) { return s.kind == StanzaKind::kKeyText; });
  // With no key-text stanza, or with master_keys.identities_alone(), key text cannot open the
  // file.
  if (stanza == header.stanzas.end() || master_keys.identities_alone()) return QEL_E_WRONG_KEY;
  const auto master = master_keys.ForReading(key_text, stanza->salt, stanza->kdf);
  // A failed derivation is a crypto error, not a wrong key.
  if (!master) return QEL_E_CRYPTO;
  return UnwrapForKeyText(*master, *stanza, file_key) ? S_OK : QEL_E_WRONG_KEY;
}

// The file key from any stanza, which must then authenticate the header.
HRESULT FileKeyOfVersion3(std::string_view key_text, const Header& header, MasterKeys& master_keys,
                          SecretKey& file_key) {
  if (!FileKeyFromIdentities(header, master_keys, file_key)) {
    const HRESULT hr = FileKeyFromKeyText(key_text, header, master_keys, file_key);
    if (FAILED(hr)) return hr;
  }
  // The MAC is checked whichever stanza gave the key, so a stanza that unwraps a key for a changed
  // header is still refused.
  return HeaderMacV3Matches(file_key, header) ? S_OK : QEL_E_WRONG_KEY;
}

HRESULT FileKey(std::string_view key_text, const ProtectedHeader& header, MasterKeys& master_keys,
                SecretKey& file_key) {
  if (header.fields.version == kFormatVersion3)
    return FileKeyOfVersion3(key_text, header.fields, master_keys, file_key);
  if (master_keys.identities_alone()) return QEL_E_WRONG_KEY;
  const auto master = master_keys.ForReading(key_text, header.fields.salt, header.fields.kdf);
  if (!master) return QEL_E_CRYPTO;
  return FileKeyOfVersion2(*master, header.bytes, file_key);
}

HRESULT PayloadKey(std::string_view key_text, const ProtectedHeader& header, MasterKeys& master_keys,
                   SecretKey& payload_key) {
  if (header.fields.version == kFormatVersion1) {
    if (master_keys.identities_alone()) return QEL_E_WRONG_KEY;
    const auto master = master_keys.ForReading(key_text, header.fields.salt, header.fields.kdf);
    if (!master) return QEL_E_CRYPTO;
    return PayloadKeyOfVersion1(*master, header.bytes, payload_key);
  }
  SecretKey file_key;
  const HRESULT hr = FileKey(key_text, header, master_keys, file_key);
  if (FAILED(hr)) return hr;
  // The payload key is a further derivation from the file key, so a header made anew around the
  // same file key still opens the payload.
  return DeriveSubkey(file_key, kFilePayloadKeyLabel, payload_key) ? S_OK : QEL_E_CRYPTO;
}

// The authenticated plain length must fit the file's length.
HRESULT CheckFileLength(const ProtectedHeader& header) {
  // The expected length is the header, the plain bytes and one tag per chunk; shorter is
  // truncated, and longer carries trailing data.
  const std::uint64_t expected = ProtectedFileLength(header.size(), header.fields.plain_length);
  if (header.file_length < expected) return QEL_E_TRUNCATED;
  if (header.file_length > expected) return QEL_E_TRAILING_DATA;
  return S_OK;
}

}  // namespace

HRESULT ReadProtectedHeader(const RandomAccessSource& file, ProtectedHeader& header) {
  HRESULT hr = file.Length(header.file_length);
  if (FAILED(hr)) return hr;
  std::size_t read = 0;
  hr = file.ReadAt(0, header.bytes, read);
  if (FAILED(hr)) return hr;
  // Only the bytes actually read are parsed, so a file shorter than HeaderBytes is reported as cut
  // short or not protected.
  return ParseHeader(std::span(header.bytes).first(read), header.fields);
}

HRESULT UnlockProtectedHeader(std::string_view key_text, const ProtectedHeader& header, MasterKeys& master_keys,
                              SecretKey& payload_key) {
  const HRESULT hr = PayloadKey(key_text, header, master_keys, payload_key);
  // The length is checked only after a key has been found for the header.
  return FAILED(hr) ? hr : CheckFileLength(header);
}

HRESULT UnlockFileKey(std::string_view key_text, const ProtectedHeader& header, MasterKeys& master_keys,
                      SecretKey& file_key) {
  if (header.fields.version == kFormatVersion1) return QEL_E_REKEY_VERSION1;
  const HRESULT hr = FileKey(key_text, header, master_keys, file_key);
  return FAILED(hr) ? hr : CheckFileLength(header);
}

}  // namespace qel
