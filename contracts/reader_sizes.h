#pragma once
// How the component's reader goes through a stream, for the layers that read
// it and keep bytes of their own: they size what they keep by these rather
// than guess at the reader's.
#include <cstddef>

// A reader that goes on in order has this much after its read unsealed ahead
// of it, on a second core.
inline constexpr std::size_t kZRCryptoReadAheadBytes = std::size_t{1} << 20;
// What the reader keeps unsealed for reads that come back to it.
inline constexpr std::size_t kZRCryptoCachedBytes = std::size_t{2} << 20;
