/*
 * Reads a key file with a bounded read that wipes as it goes. At most one byte past the limit is
 * kept, so a larger file is caught without reading it all. The scratch buffer and any refused key
 * are zeroed.
 */
#include "client/key_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

void WipeKey(std::string& key) {
  explicit_bzero(key.data(), key.size());
  key.clear();
}

void DropLineBreak(std::string& text) {
  if (text.ends_with("\r\n"))
    text.resize(text.size() - 2);
  else if (text.ends_with('\n'))
    text.pop_back();
}

std::optional<std::string> ReadKeyFile(const std::string& path, int& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  auto key = ReadKeyFromDescriptor(fd, error);
  ::close(fd);
  return key;
}

std::optional<std::string> ReadKeyFromDescriptor(int fd, int& error) {
  error = 0;
  std::string key;
  key.reserve(kMaxKeyFileSize + 1);  // never grows, so no copy is left behind
  char buffer[4096];
  ssize_t n = 0;
  // Keeps at most kMaxKeyFileSize + 1 bytes in all: with 65530 held and 4096 read, only 7 are
  // kept, making 65537 and ending the loop.
  while (key.size() <= kMaxKeyFileSize && (n = ::read(fd, buffer, sizeof buffer)) > 0)
    key.append(buffer, std::min(static_cast<std::size_t>(n), kMaxKeyFileSize + 1 - key.size()));
  if (n < 0) error = errno;
  if (key.size() > kMaxKeyFileSize) error = EFBIG;
  explicit_bzero(buffer, sizeof buffer);
  if (error == 0) DropLineBreak(key);
  if (error != 0 || key.empty()) {
    WipeKey(key);
    return std::nullopt;
  }
  return key;
}
