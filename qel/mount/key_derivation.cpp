#include "qel/mount/key_derivation.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace {

// Both versions of the header begin alike: magic, version, cipher, chunk
// size, log2 N, r, p, two reserved bytes, the plain length, then the salt.
constexpr std::size_t kLog2NAt = 11, kRAt = 12, kPAt = 13, kLengthAt = 16, kSaltAt = 24;
constexpr std::size_t kSaltEnd = kSaltAt + 16;
// What qel writes: N = 2^15, r = 8, p = 1.
constexpr std::uint64_t kWrittenCost = (std::uint64_t{1} << 15) * 8;

}  // namespace

std::string KeyDerivation::Describe() const {
  if (id.size() <= kPAt) return "no work factors";
  return "N 2^" + std::to_string(std::uint8_t(id[kLog2NAt])) + ", r " + std::to_string(std::uint8_t(id[kRAt])) +
         ", p " + std::to_string(std::uint8_t(id[kPAt]));
}

bool KeyDerivation::IsSlow() const { return cost > kWrittenCost; }

bool ReadKeyDerivation(const SourceEntry& entry, KeyDerivation& derivation) {
  const int fd = ::open(entry.ProcPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  std::array<char, kSaltEnd> bytes{};
  const ssize_t read = ::pread(fd, bytes.data(), bytes.size(), 0);
  const int error = errno;
  ::close(fd);
  if (read < 0) {
    errno = error;
    return false;
  }
  derivation.id.assign(bytes.data(), static_cast<std::size_t>(read));
  // The plain length is no part of it: files of one run differ there.
  for (std::size_t i = kLengthAt; i < std::min(derivation.id.size(), kSaltAt); ++i) derivation.id[i] = 0;
  derivation.cost = 0;
  if (derivation.id.size() > kPAt && std::uint8_t(bytes[kLog2NAt]) < 64)
    derivation.cost =
        (std::uint64_t{1} << std::uint8_t(bytes[kLog2NAt])) * std::uint8_t(bytes[kRAt]) * std::uint8_t(bytes[kPAt]);
  return true;
}
