#include "component/key_schedule.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>

namespace qel {
namespace {

bool RunKdf(const char* name, OSSL_PARAM* params, SecretKey& out) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, name, nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  const bool ok = ctx && EVP_KDF_derive(ctx, out.bytes.data(), out.bytes.size(), params) > 0;
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return ok;
}

bool Scrypt(std::string_view key_text, const Salt& salt, const KdfParams& kdf, SecretKey& out) {
  std::uint64_t n = std::uint64_t{1} << kdf.log2_n;
  std::uint32_t r = kdf.r, p = kdf.p;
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
  return RunKdf(OSSL_KDF_NAME_SCRYPT, params, out);
}

bool Hkdf(const SecretKey& master, const char* info, SecretKey& out) {
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(master.bytes.data()),
                                        master.bytes.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info), std::strlen(info)),
      OSSL_PARAM_construct_end(),
  };
  return RunKdf(OSSL_KDF_NAME_HKDF, params, out);
}

}  // namespace

std::unique_ptr<FileKeys> DeriveFileKeys(std::string_view key_text, const Salt& salt, const KdfParams& kdf) {
  SecretKey master;
  auto keys = std::make_unique<FileKeys>();
  if (!Scrypt(key_text, salt, kdf, master) || !Hkdf(master, kHeaderKeyLabel, keys->header_key) ||
      !Hkdf(master, kPayloadKeyLabel, keys->payload_key)) {
    return nullptr;
  }
  return keys;
}

bool ComputeHeaderMac(const SecretKey& header_key, const HeaderBytes& header, Mac& mac) {
  const auto covered = MacCoverage(header);
  std::size_t length = 0;
  return EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, header_key.bytes.data(), header_key.bytes.size(),
                   covered.data(), covered.size(), mac.data(), mac.size(), &length) != nullptr &&
         length == mac.size();
}

bool HeaderMacMatches(const SecretKey& header_key, const HeaderBytes& header) {
  Mac expected{};
  if (!ComputeHeaderMac(header_key, header, expected)) return false;
  return CRYPTO_memcmp(expected.data(), header.data() + kMacOffset, kMacSize) == 0;
}

bool RandomBytes(std::span<std::uint8_t> out) { return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1; }

}  // namespace qel
