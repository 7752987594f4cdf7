// The component's rekey calls: other keys for a file, its payload untouched.
#include <algorithm>

#include "component/crypto_source.h"
#include "contracts/zr_crypto_status.h"

namespace qel {
namespace {

// The interface value is cast straight to KeyTextChange in SetRekeyPlan, so the two enumerations
// must agree; this check stops the build if they drift apart.
static_assert(static_cast<std::uint32_t>(KeyTextChange::kReplace) == ZRCRYPTO_KEY_TEXT_REPLACE &&
              static_cast<std::uint32_t>(KeyTextChange::kRemove) == ZRCRYPTO_KEY_TEXT_REMOVE);

std::string_view BytesView(const std::uint8_t* bytes, std::uint32_t length) {
  // Unlike KeyView, there is no special case for length 0: a null pointer with length 0 gives an
  // empty view directly.
  return {reinterpret_cast<const char*>(bytes), length};
}

}  // namespace

HRESULT ZRCryptoSource::SetRekeyPlan(std::uint32_t keyText, const std::uint8_t* newKey, std::uint32_t newKeyLength,
                                     const std::uint8_t* removed, std::uint32_t removedCount) {
  if ((!newKey && newKeyLength > 0) || (!removed && removedCount > 0)) return E_POINTER;
  // keyText is range-checked here, before the cast to KeyTextChange below.
  if (keyText > ZRCRYPTO_KEY_TEXT_REMOVE || removedCount > kMaxStanzas) return E_INVALIDARG;
  std::vector<X25519Key> recipients(removedCount);
  for (std::uint32_t i = 0; i < removedCount; ++i)
    std::copy_n(removed + i * ZRCRYPTO_X25519_KEY_SIZE, ZRCRYPTO_X25519_KEY_SIZE, recipients[i].begin());
  crypter_.SetRekeyPlan(static_cast<KeyTextChange>(keyText), BytesView(newKey, newKeyLength), std::move(recipients));
  return S_OK;
}

HRESULT ZRCryptoSource::RekeyFileWithKeyBytes(const std::uint8_t* key, std::uint32_t length, const char* path) {
  if (!key && length > 0) return E_POINTER;
  return crypter_.Rekey(BytesView(key, length), path);
}

// Passes an empty key with the trailing flag set, the same identity form used by
// DecryptFileWithIdentities.
HRESULT ZRCryptoSource::RekeyFileWithIdentities(const char* path) { return crypter_.Rekey({}, path, true); }

}  // namespace qel
