// Fixed salt and nonce prefix make the output reproducible; these digests
// pin the format down. docs/qel-format.md lists the same vectors, which an
// independent implementation of that description reproduces.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "component/file_crypter.h"
#include "component/key_schedule.h"
#include "contracts/zr_crypto_status.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace qel;

std::string Sha256Hex(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    static const char kHex[] = "0123456789abcdef";
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

struct Vector {
  const char* name;
  std::size_t plain_length;
  const char* sha256;
};

class FormatVectors : public ::testing::TestWithParam<Vector> {};

TEST_P(FormatVectors, EncryptionIsReproducible) {
  qel_test::TempFolder folder;
  const Vector& v = GetParam();
  // Plain bytes are 0, 1, 2, ... modulo 251.
  std::vector<std::uint8_t> plain(v.plain_length);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i % 251);
  qel_test::WriteFile(folder / "plain", plain);
  Salt salt;
  NoncePrefix prefix;
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i < prefix.size(); ++i) prefix[i] = static_cast<std::uint8_t>(0xA0 + i);
  EncryptOptions options;
  options.salt = &salt;
  options.nonce_prefix = &prefix;
  Progress progress;
  ASSERT_EQ(EncryptFile("7d90c4e1b35af28e06c9d14f7ab352e8", folder / "plain", folder / "plain.qel", progress, options),
            S_OK);
  const auto sealed = qel_test::ReadFile(folder / "plain.qel");
  EXPECT_EQ(sealed.size(), ProtectedFileLength(v.plain_length));
  EXPECT_EQ(Sha256Hex(sealed), v.sha256);
}

INSTANTIATE_TEST_SUITE_P(
    Qel, FormatVectors,
    ::testing::Values(
        Vector{"good_empty", 0, "905175d0d5340a039909fc4dbd2e0b7bb2c728f2cbafaa8be7975ff4d8d204db"},
        Vector{"good_one_byte", 1, "3f86f6d8d53836cd5ee20f9ee81ad0e6db1b96a9aa427e59bdcb158e10bceb44"},
        Vector{"good_last_full", kChunkSize, "e9edbc33328578cf56339915e02a4ba61c39fc6136ab052bc6914f64ca6a190e"},
        Vector{"good_two_chunks", 65537, "7cb32c076537a4b6e2bed592934d9f26a585a5f1b0bdcb9d7c872150ab483b5f"}),
    [](const auto& info) { return std::string(info.param.name); });

// Work factors a reader accepts: only those scrypt itself can run within the
// memory bound; the rest are an unknown format before any key work.
TEST(KdfBounds, OnlyWhatScryptRunsWithinTheMemoryBound) {
  struct Case {
    std::uint8_t log2_n, r, p;
    HRESULT expected;
  } cases[] = {
      {15, 8, 1, S_OK},
      {10, 1, 1, S_OK},
      {15, 1, 4, S_OK},
      {18, 2, 1, S_OK},                  // 64 MiB exactly
      {9, 8, 1, QEL_E_UNKNOWN_FORMAT},   // too cheap
      {16, 1, 1, QEL_E_UNKNOWN_FORMAT},  // scrypt needs N < 2^(16 r)
      {19, 1, 1, QEL_E_UNKNOWN_FORMAT},  // within the memory bound, refused by scrypt
      {18, 3, 1, QEL_E_UNKNOWN_FORMAT},  // 96 MiB
      {19, 2, 1, QEL_E_UNKNOWN_FORMAT},  // 128 MiB
      {15, 33, 1, QEL_E_UNKNOWN_FORMAT},
      {15, 8, 5, QEL_E_UNKNOWN_FORMAT},
  };
  for (const Case& c : cases) {
    Header header;
    header.kdf = {c.log2_n, c.r, c.p};
    header.plain_length = 1;
    const HeaderBytes bytes = SerializeHeader(header);
    Header parsed;
    EXPECT_EQ(ParseHeader(bytes, parsed), c.expected) << int(c.log2_n) << " " << int(c.r) << " " << int(c.p);
    if (c.expected == S_OK) {
      EXPECT_NE(DeriveFileKeys("key", header.salt, header.kdf), nullptr) << "scrypt refused accepted factors";
    }
  }
}

}  // namespace
