#pragma once
// The OpenSSL algorithms the component uses, each fetched once for the
// process: a fetch takes the provider store's lock and searches it, a cost
// paid several times per file when a folder of files is checked. Kept to
// the end; OpenSSL's clean-up at exit frees them. Null when the library
// lacks one, which every caller takes as the library failing.
#include <openssl/evp.h>
#include <openssl/kdf.h>

namespace qel {

EVP_CIPHER* ChaCha20Poly1305();
EVP_MAC* Hmac();
EVP_KDF* ScryptKdf();
EVP_KDF* HkdfKdf();

}  // namespace qel
