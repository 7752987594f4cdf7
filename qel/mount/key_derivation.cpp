#include "qel/mount/key_derivation.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace {

// Versions 1 and 2 begin alike: magic, version, cipher, chunk size, log2 N,
// r, p, two reserved bytes, the plain length, then the salt.
constexpr std::size_t kVersionAt = 8, kLog2NAt = 11, kRAt = 12, kPAt = 13, kLengthAt = 16, kSaltAt = 24;
constexpr std::size_t kSaltSize = 16, kSaltEnd = kSaltAt + kSaltSize;
// Version 3: the stanza count, then the stanzas from byte 32, each of a
// kind byte and a size of its own.
constexpr std::uint8_t kVersion3 = 3, kKeyTextKind = 1, kX25519Kind = 2;
constexpr std::size_t kCountAt = 11, kStanzasAt = 32, kKeyTextStanzaSize = 80, kX25519StanzaSize = 113;
constexpr std::size_t kMaxHeaderSize = 1872;
// What qel writes: N = 2^15, r = 8, p = 1.
constexpr std::uint64_t kWrittenCost = (std::uint64_t{1} << 15) * 8;

using HeaderStart = std::array<char, kMaxHeaderSize>;

std::uint8_t Byte(const std::string& bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

void SetCost(KeyDerivation& derivation) {
  derivation.cost = 0;
  if (derivation.id.size() > kPAt && Byte(derivation.id, kLog2NAt) < 64)
    derivation.cost =
        (std::uint64_t{1} << Byte(derivation.id, kLog2NAt)) * Byte(derivation.id, kRAt) * Byte(derivation.id, kPAt);
}

bool ForARecipient(const std::string& header, std::size_t at, const std::vector<X25519Bytes>& recipients) {
  const auto* stanza_recipient = reinterpret_cast<const std::uint8_t*>(header.data() + at + 1);
  return std::any_of(recipients.begin(), recipients.end(), [&](const X25519Bytes& recipient) {
    return std::equal(recipient.begin(), recipient.end(), stanza_recipient);
  });
}

// The key-text stanza's work factors and salt, where a version 2 header has
// them; false for stanzas the component refuses, whatever they ask for.
bool ReadStanzas(const std::string& header, const std::vector<X25519Bytes>& recipients, KeyDerivation& derivation) {
  const std::size_t count = Byte(header, kCountAt);
  std::size_t at = kStanzasAt;
  derivation.needed = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (at >= header.size()) return false;
    const std::uint8_t kind = Byte(header, at);
    const std::size_t size = kind == kKeyTextKind ? kKeyTextStanzaSize : kX25519StanzaSize;
    if ((kind != kKeyTextKind && kind != kX25519Kind) || at + size > header.size()) return false;
    if (kind == kX25519Kind && ForARecipient(header, at, recipients)) {
      derivation.needed = false;
      return true;
    }
    if (kind == kKeyTextKind) {
      derivation.id = header.substr(0, kLog2NAt) + header.substr(at + 1, 3) + std::string(kSaltAt - kPAt - 1, '\0') +
                      header.substr(at + 4, kSaltSize);
      derivation.needed = true;
    }
    at += size;
  }
  return true;
}

void ReadVersion2(KeyDerivation& derivation) {
  derivation.id.resize(std::min(derivation.id.size(), kSaltEnd));
  // The plain length is no part of it: files of one run differ there.
  for (std::size_t i = kLengthAt; i < std::min(derivation.id.size(), kSaltAt); ++i) derivation.id[i] = 0;
}

}  // namespace

std::string KeyDerivation::Describe() const {
  if (id.size() <= kPAt) return "no work factors";
  return "N 2^" + std::to_string(Byte(id, kLog2NAt)) + ", r " + std::to_string(Byte(id, kRAt)) + ", p " +
         std::to_string(Byte(id, kPAt));
}

bool KeyDerivation::IsSlow() const { return needed && cost > kWrittenCost; }

bool ReadKeyDerivation(const SourceEntry& entry, const std::vector<X25519Bytes>& recipients,
                       KeyDerivation& derivation) {
  const int fd = ::open(entry.ProcPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  HeaderStart bytes{};
  const ssize_t read = ::pread(fd, bytes.data(), bytes.size(), 0);
  const int error = errno;
  ::close(fd);
  if (read < 0) {
    errno = error;
    return false;
  }
  const std::string header(bytes.data(), static_cast<std::size_t>(read));
  derivation = {header, 0, true};
  const bool version3 = header.size() > kStanzasAt && Byte(header, kVersionAt) == kVersion3;
  // A version 3 header the component refuses is named by its first bytes,
  // as a short file is.
  if (!version3 || !ReadStanzas(header, recipients, derivation)) {
    derivation = {header, 0, true};
    ReadVersion2(derivation);
  }
  SetCost(derivation);
  return true;
}
