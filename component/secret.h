#pragma once
// Key material that wipes itself.
#include <openssl/crypto.h>

#include <array>
#include <cstdint>

namespace qel {

inline constexpr std::size_t kKeySize = 32;

struct SecretKey {
  std::array<std::uint8_t, kKeySize> bytes{};

  SecretKey() = default;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace qel
