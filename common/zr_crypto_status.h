#pragma once
// Statuses the Protected-media component returns beyond the system's own.
#include <string>

#include "com/hresult.h"

inline constexpr HRESULT QEL_E_NOT_PROTECTED = MakeStatus(0x8004A001);
inline constexpr HRESULT QEL_E_UNKNOWN_FORMAT = MakeStatus(0x8004A002);
inline constexpr HRESULT QEL_E_WRONG_KEY = MakeStatus(0x8004A003);
inline constexpr HRESULT QEL_E_CORRUPT = MakeStatus(0x8004A004);
inline constexpr HRESULT QEL_E_TRUNCATED = MakeStatus(0x8004A005);
inline constexpr HRESULT QEL_E_TRAILING_DATA = MakeStatus(0x8004A006);
inline constexpr HRESULT QEL_E_NOT_LOADED = MakeStatus(0x8004A007);
inline constexpr HRESULT QEL_E_NO_KEY = MakeStatus(0x8004A008);
inline constexpr HRESULT QEL_E_SAME_FILE = MakeStatus(0x8004A009);
inline constexpr HRESULT QEL_E_NO_TARGET = MakeStatus(0x8004A00A);
inline constexpr HRESULT QEL_E_SOURCE_CHANGED = MakeStatus(0x8004A00B);
inline constexpr HRESULT QEL_E_TOO_LARGE = MakeStatus(0x8004A00C);
inline constexpr HRESULT QEL_E_CRYPTO = MakeStatus(0x8004A00D);
inline constexpr HRESULT QEL_E_NO_TARGET_FOLDER = MakeStatus(0x8004A00E);
inline constexpr HRESULT QEL_E_TARGET_FOLDER_DENIED = MakeStatus(0x8004A00F);
inline constexpr HRESULT QEL_E_TARGET_IS_FOLDER = MakeStatus(0x8004A010);

// The text for one of the statuses above; empty for any other.
std::string ZRCryptoStatusText(HRESULT hr);

// The component's or the system's text, or a generic one that names the code.
std::string DescribeStatus(HRESULT hr);
