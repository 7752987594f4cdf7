#pragma once
// Opening a protected file through the component, as every caller but the
// player does it: create the filter, Load, SetKey, FindPin.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "com/activation.h"
#include "com/com_ref.h"
#include "com/text.h"
#include "contracts/ZRCryptoTypes.h"
#include "contracts/filter_interfaces.h"

struct ProtectedStream {
  ComRef<IBaseFilter> filter;
  ComRef<IZRCryptoSourceControl> control;
  ComRef<IPin> pin;  // with the key set
  ComRef<IByteStreamReader> reader;
};

// Stops at the first failing step and gives its status. Without a key the
// file is only loaded: its header's facts can be read, not its stream. Every
// byte of the key counts, NUL too.
inline HRESULT OpenProtectedStream(const std::string& path, std::optional<std::string_view> key,
                                   ProtectedStream& stream) {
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
