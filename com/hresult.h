#pragma once
// Status codes: 32-bit signed results, negative for failure.
#include <cstdint>
#include <string>

using HRESULT = std::int32_t;

constexpr HRESULT MakeStatus(std::uint32_t bits) { return static_cast<HRESULT>(bits); }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeStatus(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeStatus(0x80004002);
inline constexpr HRESULT E_POINTER = MakeStatus(0x80004003);
inline constexpr HRESULT E_ABORT = MakeStatus(0x80004004);
inline constexpr HRESULT E_PENDING = MakeStatus(0x8000000A);
inline constexpr HRESULT E_FAIL = MakeStatus(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = MakeStatus(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeStatus(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeStatus(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeStatus(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeStatus(0x80040154);
inline constexpr HRESULT CO_E_NOTINITIALIZED = MakeStatus(0x800401F0);
inline constexpr HRESULT CO_E_DLLNOTFOUND = MakeStatus(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = MakeStatus(0x800401F9);

// System error codes carried in a status, as the platform wraps them.
constexpr HRESULT HResultFromWin32(std::uint32_t code) {
  return code == 0 ? S_OK : MakeStatus(0x80070000u | (code & 0xFFFFu));
}
inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr std::uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr std::uint32_t ERROR_INVALID_DATA = 13;
inline constexpr std::uint32_t ERROR_WRITE_PROTECT = 19;
inline constexpr std::uint32_t ERROR_WRITE_FAULT = 29;
inline constexpr std::uint32_t ERROR_READ_FAULT = 30;
inline constexpr std::uint32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr std::uint32_t ERROR_FILE_EXISTS = 80;
inline constexpr std::uint32_t ERROR_BROKEN_PIPE = 109;
inline constexpr std::uint32_t ERROR_DISK_FULL = 112;
inline constexpr std::uint32_t ERROR_BUSY = 170;
inline constexpr std::uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr std::uint32_t ERROR_FILE_TOO_LARGE = 223;
inline constexpr std::uint32_t ERROR_DIRECTORY = 267;
inline constexpr std::uint32_t ERROR_DISK_QUOTA_EXCEEDED = 1295;
inline constexpr std::uint32_t ERROR_CANT_RESOLVE_FILENAME = 1921;

// The status for a failed system call's errno: the platform's system error
// where one means the same, else a status of our own that keeps the errno
// (and its text).
HRESULT HResultFromErrno(int err);
// The same for a call that writes, flushes or names a file, where a fault of
// the device is one of writing, not of reading.
HRESULT HResultFromWriteErrno(int err);
// The system error a status of HResultFromErrno stands for; 0 for any other.
int ErrnoFromStatus(HRESULT hr);
// The errno kept in a status of our own by HResultFromErrno; 0 for any other.
int ErrnoKeptInStatus(HRESULT hr);

// "80040154" style: the status read as unsigned, upper-case hex.
std::string StatusHex(HRESULT hr);
