#pragma once
// Opening a protected file through the component, as every caller but the
// player does it: create the filter, Load, SetKey, FindPin.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/recipient_text.h"
#include "com/com_ref.h"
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
// byte of the key counts, NUL too. A stream that has its filter already
// loads the file into that one, so that files opened one after another
// with one key share the filter's key derivation.
HRESULT OpenProtectedStream(const std::string& path, std::optional<std::string_view> key, ProtectedStream& stream);

// Makes `filter` a new instance of the component, unless it holds one.
HRESULT CreateProtectedFilter(ComRef<IBaseFilter>& filter);

// Loads protected bytes from a caller's source, without a key.
HRESULT LoadProtectedByteSource(IByteSource* bytes, ProtectedStream& stream);

// Sets the key of a loaded stream and reaches its reader; a stream another
// key did not open can be tried again.
HRESULT UnlockProtectedStream(std::string_view key, ProtectedStream& stream);
// The same with the identities the filter was given, and no key text.
HRESULT UnlockProtectedStreamWithIdentities(ProtectedStream& stream);
// The same after giving the filter `identities`, which its key texts then
// try first too.
HRESULT UnlockProtectedStreamWithIdentities(const std::vector<X25519Bytes>& identities, ProtectedStream& stream);
// Gives `filter` the identities that its unlocks try before any key text.
HRESULT GiveIdentities(const std::vector<X25519Bytes>& identities, IBaseFilter* filter);
