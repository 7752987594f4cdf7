#pragma once
// Key material and plain media buffers that wipe themselves.
#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace qel {

inline constexpr std::size_t kKeySize = 32;

struct SecretKey {
  std::array<std::uint8_t, kKeySize> bytes{};

  SecretKey() = default;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Overwrites memory before giving it back, so that no plain media lingers
// in freed memory (or a core dump). A buffer is left as allocated until it
// is written: each is filled whole, or wiped, before it is read. Chunks
// come and go at the media's rate: explicit_bzero wipes at memset's speed,
// about three times OPENSSL_cleanse's for a chunk.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    ::explicit_bzero(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  // Default-initialises (leaves bytes as they are); construction from a
  // value falls back to allocator_traits' own.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  bool operator==(const WipingAllocator&) const = default;
};

using PlainBuffer = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

}  // namespace qel
