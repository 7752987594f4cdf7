#pragma once
// GUIDs: parsed at compile time from their braced text form.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::array<std::uint8_t, 8> Data4{};

  friend constexpr bool operator==(const GUID&, const GUID&) = default;

  // "{96251570-0CEF-4688-B3F7-AA55DA2B5578}"; braces optional, any case.
  static constexpr std::optional<GUID> Parse(std::string_view text);
  // Braced, upper-case.
  std::string ToString() const;
};

using CLSID = GUID;
using IID = GUID;

namespace guid_detail {
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Reads `digits` hex digits at `pos`; nullopt on a non-hex character.
constexpr std::optional<std::uint32_t> ReadHex(std::string_view s, std::size_t pos, int digits) {
  std::uint32_t value = 0;
  for (int i = 0; i < digits; ++i) {
    const int d = HexDigit(s[pos + i]);
    if (d < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(d);
  }
  return value;
}
}  // namespace guid_detail

constexpr std::optional<GUID> GUID::Parse(std::string_view s) {
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return std::nullopt;
  using guid_detail::ReadHex;
  const auto d1 = ReadHex(s, 0, 8), d2 = ReadHex(s, 9, 4), d3 = ReadHex(s, 14, 4);
  if (!d1 || !d2 || !d3) return std::nullopt;
  GUID g{*d1, static_cast<std::uint16_t>(*d2), static_cast<std::uint16_t>(*d3), {}};
  constexpr std::size_t kByteAt[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    const auto b = ReadHex(s, kByteAt[i], 2);
    if (!b) return std::nullopt;
    g.Data4[i] = static_cast<std::uint8_t>(*b);
  }
  return g;
}

// A GUID constant from its text; a malformed text does not compile.
consteval GUID operator""_guid(const char* text, std::size_t size) {
  const auto g = GUID::Parse(std::string_view(text, size));
  if (!g) throw "malformed GUID literal";
  return *g;
}
