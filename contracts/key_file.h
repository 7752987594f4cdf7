#pragma once
// How a named key file is read, alike by the qel tool and the GStreamer
// source, so that one file opens a protected file in both: all its bytes but
// one trailing line break (LF or CRLF); an empty key is refused.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

// Overwrites a key's bytes before its memory is given back.
inline void WipeKey(std::string& key) {
  explicit_bzero(key.data(), key.size());
  key.clear();
}

inline void DropLineBreak(std::string& text) {
  if (text.ends_with("\r\n"))
    text.resize(text.size() - 2);
  else if (text.ends_with('\n'))
    text.pop_back();
}

// The key, or nothing with `error` set to the errno of the failed open or
// read, or to 0 when the file holds no key.
inline std::optional<std::string> ReadKeyFile(const std::string& path, int& error) {
  error = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  std::string key;
  key.reserve(4096);  // grows rarely, so few copies are left behind
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) key.append(buffer, static_cast<std::size_t>(n));
  if (n < 0) error = errno;
  explicit_bzero(buffer, sizeof buffer);
  ::close(fd);
  if (n >= 0) DropLineBreak(key);
  if (n < 0 || key.empty()) {
    WipeKey(key);
    return std::nullopt;
  }
  return key;
}
