#pragma once
// 8-bit text is UTF-8; wide text is UTF-16. Bytes that are not UTF-8 are
// kept as lone surrogates, so any 8-bit name survives the round trip.
#include <string>
#include <string_view>

using OLECHAR = char16_t;

std::u16string WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::u16string_view text);
