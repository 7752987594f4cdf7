#pragma once
// Seals and unseals single chunks with ChaCha20-Poly1305. One instance per
// thread: it keeps a cipher context.
#include <openssl/evp.h>

#include <cstdint>

#include "component/qel_format.h"
#include "component/secret.h"

namespace qel {

class ChunkCipher {
 public:
  ChunkCipher(const SecretKey& payload_key, const NoncePrefix& prefix);
  ~ChunkCipher();
  // The same key, without fetching the cipher again: a thread that makes
  // a copy keeps no OpenSSL state.
  ChunkCipher(const ChunkCipher& keyed);
  ChunkCipher& operator=(const ChunkCipher&) = delete;

  bool ok() const { return ctx_ != nullptr; }

  // Writes `length` + kTagSize bytes to `sealed`.
  bool Seal(std::uint32_t index, bool last, const std::uint8_t* plain, std::uint32_t length, std::uint8_t* sealed);
  // Reads `length` + kTagSize bytes; writes `length` plain bytes, which the
  // caller must discard when this returns false.
  bool Unseal(std::uint32_t index, bool last, const std::uint8_t* sealed, std::uint32_t length, std::uint8_t* plain);

 private:
  bool Start(std::uint32_t index, bool last, int encrypt);

  NoncePrefix prefix_;
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

}  // namespace qel
