/*
 * Wraps one OpenSSL ChaCha20-Poly1305 context keyed with the payload key. Each Seal or Unseal
 * re-initialises it with a per-chunk nonce built from the prefix, the chunk index and the last
 * flag, so one context serves every chunk. A failed set-up leaves ctx_ null, which ok() reports
 * and which makes every later Start fail.
 */
#include "component/chunk_cipher.h"

#include "component/fetched_algorithms.h"

namespace qel {

ChunkCipher::ChunkCipher(const SecretKey& payload_key, const NoncePrefix& prefix) : prefix_(prefix) {
  EVP_CIPHER* cipher = ChaCha20Poly1305();
  ctx_ = cipher ? EVP_CIPHER_CTX_new() : nullptr;
  // Keyed once here with no IV; the nonce is supplied per chunk in Start.
  if (ctx_ && EVP_CipherInit_ex2(ctx_, cipher, payload_key.bytes.data(), nullptr, 1, nullptr) != 1) {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

// Duplicates the keyed context with EVP_CIPHER_CTX_copy; a null context in `keyed` gives a null
// copy.
ChunkCipher::ChunkCipher(const ChunkCipher& keyed) : prefix_(keyed.prefix_) {
  ctx_ = keyed.ctx_ ? EVP_CIPHER_CTX_new() : nullptr;
  if (ctx_ && EVP_CIPHER_CTX_copy(ctx_, keyed.ctx_) != 1) {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

ChunkCipher::~ChunkCipher() { EVP_CIPHER_CTX_free(ctx_); }

bool ChunkCipher::Start(std::uint32_t index, bool last, int encrypt) {
  const Nonce nonce = ChunkNonce(prefix_, index, last);
  // A null cipher and key keep the existing key, so only the nonce and direction change.
  return ctx_ && EVP_CipherInit_ex2(ctx_, nullptr, nullptr, nonce.data(), encrypt, nullptr) == 1;
}

bool ChunkCipher::Seal(std::uint32_t index, bool last, const std::uint8_t* plain, std::uint32_t length,
                       std::uint8_t* sealed) {
  int written = 0, final_written = 0;
  return Start(index, last, 1) && EVP_CipherUpdate(ctx_, sealed, &written, plain, static_cast<int>(length)) == 1 &&
         EVP_CipherFinal_ex(ctx_, sealed + written, &final_written) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, kTagSize, sealed + length) == 1;
}

bool ChunkCipher::Unseal(std::uint32_t index, bool last, const std::uint8_t* sealed, std::uint32_t length,
                         std::uint8_t* plain) {
  int written = 0, final_written = 0;
  // The tag must be set before EVP_CipherFinal_ex, which is where authentication is checked; a
  // mismatch fails there.
  return Start(index, last, 0) && EVP_CipherUpdate(ctx_, plain, &written, sealed, static_cast<int>(length)) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, kTagSize, const_cast<std::uint8_t*>(sealed + length)) == 1 &&
         EVP_CipherFinal_ex(ctx_, plain + written, &final_written) == 1;
}

}  // namespace qel
