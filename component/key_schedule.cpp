/*
 * Turns key text into keys through OpenSSL: scrypt derives a master key, HKDF-SHA256 derives
 * subkeys from it, HMAC-SHA256 authenticates version 1 headers, and ChaCha20-Poly1305 seals or
 * opens one file key. Every function reports library failure as false, and each OpenSSL context is
 * created and freed within a single call. For version 2 the nonce, associated data and wrapped key
 * are read at fixed offsets of the serialized header, so those bytes must already hold the wrap
 * nonce when the key is wrapped.
 */
#include "component/key_schedule.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "component/fetched_algorithms.h"

namespace qel {
namespace {

// A null algorithm or a failed context gives false; freeing a null context does nothing in
// OpenSSL.
bool RunKdf(EVP_KDF* kdf, OSSL_PARAM* params, SecretKey& out) {
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  const bool ok = ctx && EVP_KDF_derive(ctx, out.bytes.data(), out.bytes.size(), params) > 0;
  EVP_KDF_CTX_free(ctx);
  return ok;
}

bool Scrypt(std::string_view key_text, const Salt& salt, const KdfParams& kdf, SecretKey& out) {
  // N is two to the power log2_n, so log2_n 20 gives N 1048576; log2_n must stay below 64 for the
  // shift to be defined.
  std::uint64_t n = std::uint64_t{1} << kdf.log2_n;
  std::uint32_t r = kdf.r, p = kdf.p;
  // scrypt refuses parameters whose memory need exceeds MAXMEM, so this cap of kMaxKdfMemory plus
  // 1 MiB bounds what a file's work factors can demand.
  std::uint64_t max_memory = kMaxKdfMemory + (std::uint64_t{1} << 20);
  // A zero-length password still needs a valid pointer.
  char empty = 0;
  void* password = key_text.empty() ? &empty : const_cast<char*>(key_text.data());
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, password, key_text.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &max_memory),
      OSSL_PARAM_construct_end(),
  };
  return RunKdf(ScryptKdf(), params, out);
}

// No salt when `salt` is empty, as HKDF takes it.
bool Hkdf(const SecretKey& master, std::span<const std::uint8_t> salt, const char* info, SecretKey& out) {
  // OSSL_PARAM takes a mutable buffer; length zero makes OpenSSL use the string's own length.
  char digest[] = "SHA256";
  // Sized five so that a salt can take the end marker's place at index 3, with a new end marker
  // after it.
  OSSL_PARAM params[5] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(master.bytes.data()),
                                        master.bytes.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info), std::strlen(info)),
      OSSL_PARAM_construct_end(),
  };
  if (!salt.empty()) {
    params[3] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size());
    params[4] = OSSL_PARAM_construct_end();
  }
  return RunKdf(HkdfKdf(), params, out);
}

// One ChaCha20-Poly1305 operation on a single key's bytes.
bool SealOrOpenKey(bool seal, const SecretKey& key, const std::uint8_t* nonce, std::span<const std::uint8_t> aad,
                   const std::uint8_t* in, std::uint8_t* out, std::uint8_t* tag) {
  // A null cipher fails the whole operation before any context is made.
  EVP_CIPHER* cipher = ChaCha20Poly1305();
  EVP_CIPHER_CTX* ctx = cipher ? EVP_CIPHER_CTX_new() : nullptr;
  int length = 0;
  // The order matters: opening sets the expected tag before any data, the associated data goes in
  // with a null output, exactly kFileKeySize bytes are processed, Final checks the tag when
  // opening, and only after Final can the tag be read when sealing.
  bool ok = ctx && EVP_CipherInit_ex2(ctx, cipher, key.bytes.data(), nonce, seal, nullptr) == 1 &&
            (seal || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) == 1) &&
            EVP_CipherUpdate(ctx, nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1 &&
            EVP_CipherUpdate(ctx, out, &length, in, kFileKeySize) == 1 && EVP_CipherFinal_ex(ctx, out, &length) == 1 &&
            (!seal || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize, tag) == 1);
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

}  // namespace

bool DeriveMasterKey(std::string_view key_text, const Salt& salt, const KdfParams& kdf, SecretKey& master) {
  return Scrypt(key_text, salt, kdf, master);
}

// An empty span means no salt, which HKDF treats as a salt of zeros.
bool DeriveSubkey(const SecretKey& from, const char* label, SecretKey& out) { return Hkdf(from, {}, label, out); }

bool DeriveSaltedSubkey(const SecretKey& from, std::span<const std::uint8_t> salt, const char* label, SecretKey& out) {
  return Hkdf(from, salt, label, out);
}

bool ComputeMac(const SecretKey& key, std::span<const std::uint8_t> bytes, Mac& mac) {
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  EVP_MAC* hmac = Hmac();
  EVP_MAC_CTX* ctx = hmac ? EVP_MAC_CTX_new(hmac) : nullptr;
  std::size_t length = 0;
  const bool ok = ctx && EVP_MAC_init(ctx, key.bytes.data(), key.bytes.size(), params) == 1 &&
                  EVP_MAC_update(ctx, bytes.data(), bytes.size()) == 1 &&
                  EVP_MAC_final(ctx, mac.data(), &length, mac.size()) == 1 && length == mac.size();
  EVP_MAC_CTX_free(ctx);
  return ok;
}

bool SealKey(const SecretKey& wrap_key, const Nonce& nonce, std::span<const std::uint8_t> aad,
             const SecretKey& file_key, WrappedKey& wrapped) {
  // The wrapped buffer holds the sealed key, then its tag at offset kFileKeySize.
  return SealOrOpenKey(true, wrap_key, nonce.data(), aad, file_key.bytes.data(), wrapped.data(),
                       wrapped.data() + kFileKeySize);
}

bool OpenKey(const SecretKey& wrap_key, const Nonce& nonce, std::span<const std::uint8_t> aad,
             const WrappedKey& wrapped, SecretKey& file_key) {
  std::array<std::uint8_t, kTagSize> tag{};
  // Copied because the open path takes a mutable tag pointer while `wrapped` is const.
  std::copy_n(wrapped.data() + kFileKeySize, kTagSize, tag.begin());
  const bool ok = SealOrOpenKey(false, wrap_key, nonce.data(), aad, wrapped.data(), file_key.bytes.data(), tag.data());
  // Wiped so that a failed tag check leaves no unauthenticated bytes in `file_key`.
  if (!ok) OPENSSL_cleanse(file_key.bytes.data(), file_key.bytes.size());
  return ok;
}

bool ComputeHeaderMac(const SecretKey& header_key, const HeaderBytes& header, Mac& mac) {
  return ComputeMac(header_key, AuthenticatedFields(header, kFormatVersion1), mac);
}

bool HeaderMacMatches(const SecretKey& header_key, const HeaderBytes& header) {
  Mac expected{};
  if (!ComputeHeaderMac(header_key, header, expected)) return false;
  // Compared in constant time against the stored MAC at kMacOffset.
  return CRYPTO_memcmp(expected.data(), header.data() + kMacOffset, kMacSize) == 0;
}

bool WrapFileKey(const SecretKey& wrap_key, const HeaderBytes& header, const SecretKey& file_key, WrappedKey& wrapped) {
  // The nonce and associated data both come from the header itself, so a later change to either
  // makes the unwrap fail.
  return SealOrOpenKey(true, wrap_key, &header[kWrapNonceAt], AuthenticatedFields(header, kFormatVersion2),
                       file_key.bytes.data(), wrapped.data(), wrapped.data() + kFileKeySize);
}

bool UnwrapFileKey(const SecretKey& wrap_key, const HeaderBytes& header, SecretKey& file_key) {
  std::array<std::uint8_t, kTagSize> tag{};
  // The tag sits right after the wrapped key inside the header.
  std::copy_n(&header[kWrappedKeyAt + kFileKeySize], kTagSize, tag.begin());
  const bool ok = SealOrOpenKey(false, wrap_key, &header[kWrapNonceAt], AuthenticatedFields(header, kFormatVersion2),
                                &header[kWrappedKeyAt], file_key.bytes.data(), tag.data());
  if (!ok) OPENSSL_cleanse(file_key.bytes.data(), file_key.bytes.size());
  return ok;
}

// The size is narrowed to int for RAND_bytes, so a span must stay within int range.
bool RandomBytes(std::span<std::uint8_t> out) { return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1; }

}  // namespace qel
