/*
 * Wraps the component's COM steps for opening a protected stream. It creates the filter, reusing
 * one already held, loads a path or a caller's byte source, and queries the source control. It
 * then unlocks by key bytes or identities and reaches the reader through the named pin. Each step
 * runs only when the one before succeeded, and the first failing status is returned. The steps
 * fill in the caller's ProtectedStream, so a later unlock works on the filter an earlier load set
 * up.
 */
#include "client/protected_stream.h"

#include <cstdint>

#include "com/activation.h"
#include "com/text.h"

namespace {

HRESULT ReachReader(ProtectedStream& stream) {
  HRESULT hr = stream.filter->FindPin(kZRCryptoPinName, stream.pin.Put());
  // The reader comes from the pin, so `pin` and `reader` are set only after the key or identities
  // were accepted.
  if (SUCCEEDED(hr)) hr = stream.pin.As(stream.reader);
  return hr;
}

template <class Load>
HRESULT CreateAndLoad(ProtectedStream& stream, const Load& load) {
  HRESULT hr = CreateProtectedFilter(stream.filter);
  if (SUCCEEDED(hr)) hr = load(stream.filter);
  if (SUCCEEDED(hr)) hr = stream.filter.As(stream.control);
  return hr;
}

}  // namespace

HRESULT CreateProtectedFilter(ComRef<IBaseFilter>& filter) {
  if (filter) return S_OK;
  return CoCreateInstance(CLSID_ZRCryptoSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid());
}

HRESULT OpenProtectedStream(const std::string& path, std::optional<std::string_view> key, ProtectedStream& stream) {
  const HRESULT hr = CreateAndLoad(stream, [&](ComRef<IBaseFilter>& filter) {
    ComRef<IFileSourceFilter> source;
    const HRESULT as = filter.As(source);
    // The path is converted to wide text for the Load interface.
    return FAILED(as) ? as : source->Load(WideFromUtf8(path).c_str(), nullptr);
  });
  if (FAILED(hr) || !key) return hr;
  return UnlockProtectedStream(*key, stream);
}

HRESULT LoadProtectedByteSource(IByteSource* bytes, ProtectedStream& stream) {
  return CreateAndLoad(stream, [&](ComRef<IBaseFilter>& filter) {
    ComRef<IZRCryptoByteSourceControl> source;
    const HRESULT as = filter.As(source);
    return FAILED(as) ? as : source->LoadByteSource(bytes);
  });
}

HRESULT UnlockProtectedStream(std::string_view key, ProtectedStream& stream) {
  ComRef<IZRCryptoKeyBytesControl> key_control;
  HRESULT hr = stream.filter.As(key_control);
  if (SUCCEEDED(hr))
    hr = key_control->SetKeyBytes(reinterpret_cast<const std::uint8_t*>(key.data()),
                                  static_cast<std::uint32_t>(key.size()));
  return SUCCEEDED(hr) ? ReachReader(stream) : hr;
}

HRESULT UnlockProtectedStreamWithIdentities(ProtectedStream& stream) {
  ComRef<IZRCryptoRecipientControl> control;
  HRESULT hr = stream.filter.As(control);
  if (SUCCEEDED(hr)) hr = control->SetKeyFromIdentities();
  return SUCCEEDED(hr) ? ReachReader(stream) : hr;
}

HRESULT GiveIdentities(const std::vector<X25519Bytes>& identities, IBaseFilter* filter) {
  // The identities go as one flat byte array, which works only while each X25519Bytes is exactly
  // the component's key size with no padding.
  static_assert(sizeof(X25519Bytes) == ZRCRYPTO_X25519_KEY_SIZE);
  ComRef<IZRCryptoRecipientControl> control;
  const HRESULT hr = filter->QueryInterface(IID_IZRCryptoRecipientControl, control.PutVoid());
  if (FAILED(hr)) return hr;
  return control->SetIdentities(reinterpret_cast<const std::uint8_t*>(identities.data()),
                                static_cast<std::uint32_t>(identities.size()));
}

HRESULT UnlockProtectedStreamWithIdentities(const std::vector<X25519Bytes>& identities, ProtectedStream& stream) {
  const HRESULT hr = GiveIdentities(identities, stream.filter.Get());
  return FAILED(hr) ? hr : UnlockProtectedStreamWithIdentities(stream);
}
