#pragma once
// How a named key file is read, alike by the qel tool and the GStreamer
// source, so that one file opens a protected file in both: all its bytes but
// one trailing line break (LF or CRLF); an empty key and a file over 64 KiB
// are refused.
#include <cstddef>
#include <optional>
#include <string>

// A key file holds one key; a bound keeps `-k /dev/zero` from eating memory.
inline constexpr std::size_t kMaxKeyFileSize = 64 * 1024;

// Overwrites a key's bytes before its memory is given back.
void WipeKey(std::string& key);

// Drops one trailing line break, LF or CRLF, as from a key file.
void DropLineBreak(std::string& text);

// The key, or nothing with `error` set to the errno of the failed open or
// read, to EFBIG for a file over kMaxKeyFileSize, or to 0 when the file
// holds no key.
std::optional<std::string> ReadKeyFile(const std::string& path, int& error);
// The same from an open file, which stays open.
std::optional<std::string> ReadKeyFromDescriptor(int fd, int& error);
