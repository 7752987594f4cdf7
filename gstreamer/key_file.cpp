/*
 * Reads a key file whole, wiping the stack buffer afterwards and the collected bytes when a read
 * fails.
 */
#include "gstreamer/key_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

void WipeKey(std::string& key) {
  explicit_bzero(key.data(), key.size());
  key.clear();
}

std::optional<std::string> ReadKeyFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string key;
  key.reserve(4096);  // grows rarely, so few copies are left behind
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) key.append(buffer, static_cast<std::size_t>(n));
  explicit_bzero(buffer, sizeof buffer);
  ::close(fd);
  if (n < 0) {
    WipeKey(key);
    return std::nullopt;
  }
  // Only one line break goes: a key ending in two LFs keeps one of them.
  if (key.ends_with("\r\n")) {
    key.resize(key.size() - 2);
  } else if (key.ends_with('\n')) {
    key.pop_back();
  }
  if (key.empty()) return std::nullopt;
  return key;
}
