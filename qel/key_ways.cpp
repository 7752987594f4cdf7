/*
 * Passes the recipients and identities to a component and runs a keyed call in the order those
 * ways need. CallWithKeyWays tries without key text first when the ways ask for that. It falls
 * back to a late key text only when that attempt fails with the wrong-key status.
 */
#include "qel/key_ways.h"

#include <openssl/crypto.h>

#include "contracts/ZRCryptoTypes.h"
#include "contracts/zr_crypto_status.h"

KeyWays::~KeyWays() {
  // Identities are wiped with OPENSSL_cleanse before the vector frees their bytes.
  if (!identities.empty()) OPENSSL_cleanse(identities.data(), identities.size() * sizeof identities[0]);
}

namespace {

// Lets a vector of X25519Bytes be passed as one byte array whose count is the number of keys.
static_assert(sizeof(X25519Bytes) == ZRCRYPTO_X25519_KEY_SIZE);

const std::uint8_t* KeyBytes(const std::vector<X25519Bytes>& keys) {
  return reinterpret_cast<const std::uint8_t*>(keys.data());
}

}  // namespace

HRESULT GiveKeyWays(const KeyWays* ways, ComRef<IBaseFilter>& component) {
  // With no ways given, nothing is set and the call succeeds.
  if (!ways) return S_OK;
  ComRef<IZRCryptoRecipientControl> control;
  HRESULT hr = component.As(control);
  if (SUCCEEDED(hr))
    hr = control->SetRecipients(KeyBytes(ways->recipients), static_cast<std::uint32_t>(ways->recipients.size()));
  if (SUCCEEDED(hr))
    hr = control->SetIdentities(KeyBytes(ways->identities), static_cast<std::uint32_t>(ways->identities.size()));
  return hr;
}

HRESULT CallWithKeyWays(const KeyWays* ways, std::string_view key, const KeyedCall& call) {
  // Without ways, or with ways that still want key text, the call runs once with the key text.
  if (!ways || !ways->without_key_text) return call(key);
  const HRESULT hr = call(std::nullopt);
  if (hr != QEL_E_WRONG_KEY || !ways->late_key_text) return hr;
  // The late key text is asked for only here, after a wrong-key failure; if it gives nothing, that
  // failure stands.
  const auto late = ways->late_key_text();
  return late ? call(*late) : hr;
}
