#include "client/protected_stream.h"

#include <cstdint>

#include "com/activation.h"
#include "com/text.h"

HRESULT OpenProtectedStream(const std::string& path, std::optional<std::string_view> key, ProtectedStream& stream) {
  HRESULT hr =
      CoCreateInstance(CLSID_ZRCryptoSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, stream.filter.PutVoid());
  ComRef<IFileSourceFilter> source;
  if (SUCCEEDED(hr)) hr = stream.filter.As(source);
  if (SUCCEEDED(hr)) hr = source->Load(WideFromUtf8(path).c_str(), nullptr);
  if (SUCCEEDED(hr)) hr = stream.filter.As(stream.control);
  if (FAILED(hr) || !key) return hr;
  ComRef<IZRCryptoKeyBytesControl> key_control;
  hr = stream.filter.As(key_control);
  if (SUCCEEDED(hr))
    hr = key_control->SetKeyBytes(reinterpret_cast<const std::uint8_t*>(key->data()),
                                  static_cast<std::uint32_t>(key->size()));
  if (SUCCEEDED(hr)) hr = stream.filter->FindPin(kZRCryptoPinName, stream.pin.Put());
  if (SUCCEEDED(hr)) hr = stream.pin.As(stream.reader);
  return hr;
}
