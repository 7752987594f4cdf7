// The component's public-key calls: the recipients it writes for, the
// identities it opens with, and the stanzas of the loaded file.
#include <algorithm>

#include "component/crypto_source.h"
#include "contracts/zr_crypto_status.h"

namespace qel {
namespace {

template <class Key>
void CopyKey(const std::uint8_t* from, Key& to) {
  // Copies exactly ZRCRYPTO_X25519_KEY_SIZE bytes; `to` must hold at least that many.
  std::copy_n(from, ZRCRYPTO_X25519_KEY_SIZE, to.begin());
}

HRESULT CheckKeysCall(const std::uint8_t* keys, std::uint32_t count) {
  if (!keys && count > 0) return E_POINTER;
  // The count is capped at kMaxStanzas before any key is read.
  return count > kMaxStanzas ? E_INVALIDARG : S_OK;
}

HRESULT CheckFileCall(const char* sourcePath, const char* targetPath, std::uint32_t existing) {
  if (!sourcePath || !targetPath) return E_POINTER;
  // Both paths are required; an `existing` value above ZRCRYPTO_REPLACE_EXISTING is refused.
  return existing > ZRCRYPTO_REPLACE_EXISTING ? E_INVALIDARG : S_OK;
}

Existing ExistingFrom(std::uint32_t existing) {
  return existing == ZRCRYPTO_REPLACE_EXISTING ? Existing::kReplace : Existing::kKeep;
}

}  // namespace

HRESULT ZRCryptoSource::SetRecipients(const std::uint8_t* keys, std::uint32_t count) {
  HRESULT hr = CheckKeysCall(keys, count);
  if (FAILED(hr)) return hr;
  std::vector<X25519Key> recipients(count);
  // Keys are read back to back, ZRCRYPTO_X25519_KEY_SIZE bytes each. For example, the third key
  // starts at 2 * ZRCRYPTO_X25519_KEY_SIZE.
  for (std::uint32_t i = 0; i < count; ++i) CopyKey(keys + i * ZRCRYPTO_X25519_KEY_SIZE, recipients[i]);
  crypter_.SetRecipients(std::move(recipients));
  return S_OK;
}

HRESULT ZRCryptoSource::EncryptFileForRecipients(const char* sourcePath, const char* targetPath,
                                                 std::uint32_t existing) {
  const HRESULT hr = CheckFileCall(sourcePath, targetPath, existing);
  // Passes an empty key text with the trailing flag set, so this encryption uses the recipients
  // stored by SetRecipients.
  return FAILED(hr) ? hr : crypter_.Encrypt({}, sourcePath, targetPath, ExistingFrom(existing), true);
}

HRESULT ZRCryptoSource::SetIdentities(const std::uint8_t* secrets, std::uint32_t count) {
  const HRESULT hr = CheckKeysCall(secrets, count);
  if (FAILED(hr)) return hr;
  MasterKeys::Identities identities;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto identity = std::make_shared<X25519Identity>();
    CopyKey(secrets + i * ZRCRYPTO_X25519_KEY_SIZE, identity->secret.bytes);
    // One identity that cannot be completed fails the whole call. The identities set earlier stay
    // in place, because master_keys_ changes only after the loop.
    if (!CompleteIdentity(*identity)) return QEL_E_CRYPTO;
    identities.push_back(std::move(identity));
  }
  master_keys_.SetIdentities(std::move(identities));
  return S_OK;
}

HRESULT ZRCryptoSource::SetKeyFromIdentities() {
  const auto file = LoadedFile();
  if (!file) return QEL_E_NOT_LOADED;
  MasterKeys identities_alone;
  // Unlocks through a local MasterKeys that holds only the identities, so the shared master_keys_
  // is not passed to this unlock.
  identities_alone.SetIdentities(master_keys_.identities(), true);
  return file->Unlock({}, &identities_alone);
}

HRESULT ZRCryptoSource::DecryptFileWithIdentities(const char* sourcePath, const char* targetPath,
                                                  std::uint32_t existing) {
  const HRESULT hr = CheckFileCall(sourcePath, targetPath, existing);
  return FAILED(hr) ? hr : crypter_.Decrypt({}, sourcePath, targetPath, ExistingFrom(existing), true);
}

HRESULT ZRCryptoSource::GetStanza(std::uint32_t index, std::uint32_t* kind, std::uint8_t* recipient) {
  if (!kind || !recipient) return E_POINTER;
  const auto file = LoadedFile();
  if (!file) return QEL_E_NOT_LOADED;
  const Header& header = file->header().fields;
  // Versions 1 and 2 have one way in: the key text.
  if (header.version != kFormatVersion3) {
    *kind = ZRCRYPTO_STANZA_KEY_TEXT;
    // Older versions report a single key-text entry at index 0. Every other index gives S_FALSE,
    // and `recipient` is left untouched.
    return index == 0 ? S_OK : S_FALSE;
  }
  // S_FALSE marks the end of the stanzas, so a caller can count them by asking from index 0 until
  // S_FALSE.
  if (index >= header.stanzas.size()) return S_FALSE;
  const Stanza& stanza = header.stanzas[index];
  *kind = stanza.kind == StanzaKind::kX25519 ? ZRCRYPTO_STANZA_X25519 : ZRCRYPTO_STANZA_KEY_TEXT;
  // `recipient` must have room for the stanza's whole recipient key.
  std::copy(stanza.recipient.begin(), stanza.recipient.end(), recipient);
  return S_OK;
}

}  // namespace qel
