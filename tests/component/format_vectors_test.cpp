// Fixed salt, nonces and file key make the output reproducible; these
// digests pin the format down. docs/qel-format.md lists the same vectors, which an
// independent implementation of that description reproduces.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>

#include "component/decrypting_reader.h"
#include "component/file_crypter.h"
#include "component/key_schedule.h"
#include "component/stanza_keys.h"
#include "contracts/zr_crypto_status.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace qel;

// Uses OpenSSL's one-shot EVP_Digest and writes each digest byte as two lowercase hex digits, high
// nibble first; a byte 0xA7 becomes "a7". The loop runs to the length EVP_Digest reports, which is
// 32 for SHA-256, so the result is 64 characters and compares directly with the digests in the
// vector tables.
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

// Plain bytes are 0, 1, 2, ... modulo 251.
std::vector<std::uint8_t> VectorPlain(std::size_t length) {
  std::vector<std::uint8_t> plain(length);
  // 251 does not divide 256, so the pattern does not restart on byte-value boundaries: byte 250 is
  // 250, byte 251 is 0 and byte 256 is 5.
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i % 251);
  return plain;
}

// Bytes first, first + 1, ...
template <class Bytes>
Bytes Counting(std::uint8_t first) {
  // Bytes must be a fixed-size array type, since it is value-initialised and then filled up to its
  // size(). The cast wraps past 0xFF, so a run starting at 0xF0 reaches 0x00 after sixteen bytes.
  Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

// Key text for every vector, the version 1 fixtures and the reference writer's file, which the
// reader opens with it; changing it changes every pinned digest and breaks the fixture decryption.
constexpr char kVectorKey[] = "7d90c4e1b35af28e06c9d14f7ab352e8";

// The name is the test-name suffix and, for version 1, the fixture file's base name; sha256 is the
// digest of the whole sealed file, in Sha256Hex's lowercase form.
struct Vector {
  const char* name;
  std::size_t plain_length;
  const char* sha256;
};

class FormatVectors : public ::testing::TestWithParam<Vector> {};

// Every input that is normally random is pinned: salt, nonce prefix, wrap nonce and file key. The
// output then depends only on the key text, the plain bytes and the default work factors of
// EncryptOptions, so changing those defaults also changes these digests.
TEST_P(FormatVectors, EncryptionIsReproducible) {
  qel_test::TempFolder folder;
  const Vector& v = GetParam();
  qel_test::WriteFile(folder / "plain", VectorPlain(v.plain_length));
  const auto salt = Counting<Salt>(0x00);
  const auto prefix = Counting<NoncePrefix>(0xA0);
  const auto wrap_nonce = Counting<Nonce>(0xB0);
  SecretKey file_key;
  file_key.bytes = Counting<decltype(file_key.bytes)>(0xC0);
  EncryptOptions options;
  // The options hold pointers to these locals, so the locals must outlive the EncryptFile call.
  options.salt = &salt;
  options.nonce_prefix = &prefix;
  options.wrap_nonce = &wrap_nonce;
  options.file_key = &file_key;
  Progress progress;
  ASSERT_EQ(EncryptFile(kVectorKey, folder / "plain", folder / "plain.qel", progress, options), S_OK);
  const auto sealed = qel_test::ReadFile(folder / "plain.qel");
  // The length is checked apart from the digest, so a framing difference (header size, per-chunk
  // overhead) shows up as its own failure. Without recipients the expected length uses
  // kHeaderSizeV2.
  EXPECT_EQ(sealed.size(), ProtectedFileLength(kHeaderSizeV2, v.plain_length));
  EXPECT_EQ(Sha256Hex(sealed), v.sha256);
}

// The lengths cover an empty file, a single byte, exactly kChunkSize, and 65537, which is named
// two chunks. The lambda turns each vector's name into the test-name suffix.
INSTANTIATE_TEST_SUITE_P(
    Qel, FormatVectors,
    ::testing::Values(
        Vector{"good_empty", 0, "23ebbfe447a33820a53a17fbc448956f575b2714d8e7bb253069f7c08d240087"},
        Vector{"good_one_byte", 1, "7b0a83cd741ecce6b0c6087c445c5b783cd957fc3fd2d04a08e3b819076783e0"},
        Vector{"good_last_full", kChunkSize, "18ea6f608ca5d83b636762e3ed0bc47b74dd463ed7a004f914ffcfe3ea3b39fe"},
        Vector{"good_two_chunks", 65537, "739cc67b1a2bbba011cd954f1bae9ab3c17c5f36de3a5e9767280ea7ba24bdf5"}),
    [](const auto& info) { return std::string(info.param.name); });

// Version 1 files, as the writer of that version made them; their digests
// are the version 1 vectors of the format document.
class Version1Files : public ::testing::TestWithParam<Vector> {};

TEST_P(Version1Files, DecryptBitExact) {
  const Vector& v = GetParam();
  // QEL_FORMAT_FIXTURES is a build-time macro; each vector's name selects its file under qel-v1.
  const std::string path = std::string(QEL_FORMAT_FIXTURES "/qel-v1/") + v.name + ".qel";
  // The fixture's own digest is checked first, so an altered fixture fails here rather than
  // looking like a decryption fault.
  ASSERT_EQ(Sha256Hex(qel_test::ReadFile(path)), v.sha256) << "the fixture changed";
  qel_test::TempFolder folder;
  Progress progress;
  ASSERT_EQ(DecryptFile(kVectorKey, path, folder / "plain", progress), S_OK);
  EXPECT_EQ(qel_test::ReadFile(folder / "plain"), VectorPlain(v.plain_length));
  // A wrong key text must report QEL_E_WRONG_KEY, not succeed with other bytes.
  EXPECT_EQ(DecryptFile("another key", path, folder / "other", progress), QEL_E_WRONG_KEY);

  // Second route through the same file: Open parses the header without any key, and Unlock then
  // takes the key text before ReadAt can return plain bytes.
  std::unique_ptr<DecryptingReader> file;
  ASSERT_EQ(DecryptingReader::Open(path, file), S_OK);
  EXPECT_EQ(file->header().fields.version, kFormatVersion1);
  ASSERT_EQ(file->Unlock(kVectorKey), S_OK);
  // The buffer is one byte longer than the plain text, so the read runs past the end. An empty
  // file asks for 1 byte and gets 0, and ReadAt answers S_FALSE for the short read. The resize
  // then keeps only the read bytes.
  std::vector<std::uint8_t> read_back(v.plain_length + 1);
  std::size_t read = 0;
  EXPECT_EQ(file->ReadAt(0, std::span(read_back.data(), static_cast<std::uint32_t>(read_back.size())), read), S_FALSE);
  read_back.resize(read);
  EXPECT_EQ(read_back, VectorPlain(v.plain_length));
}

// These are the same names and lengths as the version 2 table, but the digests differ because they
// cover the version 1 fixture files.
INSTANTIATE_TEST_SUITE_P(
    Qel, Version1Files,
    ::testing::Values(
        Vector{"good_empty", 0, "905175d0d5340a039909fc4dbd2e0b7bb2c728f2cbafaa8be7975ff4d8d204db"},
        Vector{"good_one_byte", 1, "3f86f6d8d53836cd5ee20f9ee81ad0e6db1b96a9aa427e59bdcb158e10bceb44"},
        Vector{"good_last_full", kChunkSize, "e9edbc33328578cf56339915e02a4ba61c39fc6136ab052bc6914f64ca6a190e"},
        Vector{"good_two_chunks", 65537, "7cb32c076537a4b6e2bed592934d9f26a585a5f1b0bdcb9d7c872150ab483b5f"}),
    [](const auto& info) { return std::string(info.param.name); });

// Version 3: the vector recipient's identity secret is 40 41 ... 5F, its
// ephemeral secret 60 61 ... 7F.
std::shared_ptr<X25519Identity> VectorIdentity() {
  // CompleteIdentity fills in the rest of the identity from the secret, including the recipient
  // the tests encrypt to. A failure is recorded, but the identity is still returned.
  auto identity = std::make_shared<X25519Identity>();
  identity->secret.bytes = Counting<decltype(identity->secret.bytes)>(0x40);
  EXPECT_TRUE(CompleteIdentity(*identity));
  return identity;
}

struct VectorV3 {
  const char* name;
  std::size_t plain_length;
  // When false, the encrypt test sets no_key_text, so only the recipient stanza is written.
  bool key_text;  // a key-text stanza before the recipient's
  const char* sha256;
};

class FormatVectorsV3 : public ::testing::TestWithParam<VectorV3> {};

// Same pinned inputs as the version 2 test, plus one recipient and a pinned ephemeral secret,
// given at the same position in ephemerals as the recipient in recipients. Unlike the version 2
// test, there is no length check.
TEST_P(FormatVectorsV3, EncryptionIsReproducible) {
  qel_test::TempFolder folder;
  const VectorV3& v = GetParam();
  qel_test::WriteFile(folder / "plain", VectorPlain(v.plain_length));
  const auto salt = Counting<Salt>(0x00);
  const auto prefix = Counting<NoncePrefix>(0xA0);
  const auto wrap_nonce = Counting<Nonce>(0xB0);
  SecretKey file_key, ephemeral;
  file_key.bytes = Counting<decltype(file_key.bytes)>(0xC0);
  ephemeral.bytes = Counting<decltype(ephemeral.bytes)>(0x60);
  EncryptOptions options;
  options.salt = &salt;
  options.nonce_prefix = &prefix;
  options.wrap_nonce = &wrap_nonce;
  options.file_key = &file_key;
  options.recipients = {VectorIdentity()->recipient};
  options.ephemerals = {&ephemeral};
  options.no_key_text = !v.key_text;
  Progress progress;
  ASSERT_EQ(EncryptFile(kVectorKey, folder / "plain", folder / "plain.qel", progress, options), S_OK);
  EXPECT_EQ(Sha256Hex(qel_test::ReadFile(folder / "plain.qel")), v.sha256);
}

// The recipient_ vectors have no key-text stanza and the both_ vectors have one; each group uses
// the same four lengths as the earlier tables.
INSTANTIATE_TEST_SUITE_P(
    Qel, FormatVectorsV3,
    ::testing::Values(
        VectorV3{"recipient_empty", 0, false, "3d7a63f07a6fe41e17880dcff0a5e3760924707320f80e8c6a6071ed4a78f43b"},
        VectorV3{"recipient_one_byte", 1, false, "173f6327afaa745a412b3642805c08298f615bcb3a3523d217efa44a1d10a0d6"},
        VectorV3{"recipient_last_full", kChunkSize, false,
                 "e8038ca4fb0ce12fd1159d6bf0ee1b1602e4cd8a15d9337a2a3a9f1274dcd8f0"},
        VectorV3{"recipient_two_chunks", 65537, false,
                 "3c26e56932b1c3c178dc1046dba1e4c85abb7a297fc7a092840ebd90a2c77fc7"},
        VectorV3{"both_empty", 0, true, "719c47403c2b59629f2d76c692f9e3f72efcafaa41fc295057e6ce03cf741700"},
        VectorV3{"both_one_byte", 1, true, "c4adac2ddd1cd2ed3a2b6c7222eb09c5a3e2dffc3324427a6c015274e4e5b304"},
        VectorV3{"both_last_full", kChunkSize, true,
                 "351c9671e6a8736b4fae4426819ce4f70bfd57d7b6ffc95b6017c743a319196f"},
        VectorV3{"both_two_chunks", 65537, true, "83bd944a62b351975b59e6cb141c8d7d978fc8ed396d86960479c211a9da2f5f"}),
    [](const auto& info) { return std::string(info.param.name); });

// The writer made from the format document alone, in tools/.
int RunReference(std::vector<std::string> args) {
  // Puts the interpreter and the QEL_V3_REFERENCE script ahead of the caller's arguments. args is
  // taken by value, so the strings that argv points into stay alive until waitpid returns.
  args.insert(args.begin(), {"/usr/bin/python3", QEL_V3_REFERENCE});
  std::vector<char*> argv;
  // Since C++17, non-const string::data() yields the char* that posix_spawn's argument array
  // needs; the array ends with a null pointer.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn returns an error number rather than setting errno. Any spawn or wait failure, or a
  // child ended by a signal, gives -1; otherwise the child's exit code is returned.
  if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Hex(const SecretKey& key) {
  std::string hex;
  // Same nibble-to-hex encoding as Sha256Hex, used to pass the identity secret on the reference
  // script's command line.
  for (const std::uint8_t b : key.bytes) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  return hex;
}

TEST(IndependentV3, OurReaderOpensTheReferenceFile) {
  qel_test::TempFolder folder;
  // The reference writes a 65537-byte file with a key-text stanza. Our reader must then open it
  // twice: once by kVectorKey and once by the vector identity alone.
  ASSERT_EQ(RunReference({"write", folder / "ref.qel", "65537", "--key-text"}), 0);
  Progress progress;
  ASSERT_EQ(DecryptFile(kVectorKey, folder / "ref.qel", folder / "by_key", progress), S_OK);
  EXPECT_EQ(qel_test::ReadFile(folder / "by_key"), VectorPlain(65537));
  MasterKeys identities;
  identities.SetIdentities({VectorIdentity()}, true);
  DecryptOptions options;
  options.master_keys = &identities;
  // The key text is empty, so this success can only come from the recipient stanza matched by the
  // identity in options.master_keys.
  ASSERT_EQ(DecryptFile({}, folder / "ref.qel", folder / "by_identity", progress, options), S_OK);
  EXPECT_EQ(qel_test::ReadFile(folder / "by_identity"), VectorPlain(65537));
}

TEST(IndependentV3, TheReferenceReaderOpensOurFile) {
  qel_test::TempFolder folder;
  // Nothing is pinned here, so the salt, nonces and file key are fresh. A length of three chunks
  // plus 5 bytes ends in a partial chunk.
  const auto plain = qel_test::PatternBytes(3 * kChunkSize + 5);
  qel_test::WriteFile(folder / "plain", plain);
  const auto identity = VectorIdentity();
  EncryptOptions options;
  options.recipients = {identity->recipient};
  Progress progress;
  ASSERT_EQ(EncryptFile("a key text", folder / "plain", folder / "ours.qel", progress, options), S_OK);
  ASSERT_EQ(RunReference({"read", folder / "ours.qel", folder / "by_identity", "--identity", Hex(identity->secret)}),
            0);
  EXPECT_EQ(qel_test::ReadFile(folder / "by_identity"), plain);
  ASSERT_EQ(RunReference({"read", folder / "ours.qel", folder / "by_key", "--key", "a key text"}), 0);
  EXPECT_EQ(qel_test::ReadFile(folder / "by_key"), plain);
  // Any nonzero result passes, including -1 from a spawn failure, so this check alone does not
  // prove the reference rejected the key.
  EXPECT_NE(RunReference({"read", folder / "ours.qel", folder / "wrong", "--key", "another"}), 0);
}

// Work factors a reader accepts: only those scrypt itself can run within the
// memory bound; the rest are an unknown format before any key work.
TEST(KdfBounds, OnlyWhatScryptRunsWithinTheMemoryBound) {
  // Each case serialises a header with the given factors and parses it back. Parsing decides
  // acceptance before any key work. Accepted factors must also be ones DeriveMasterKey can run, so
  // the reader never accepts what scrypt refuses.
  struct Case {
    std::uint8_t log2_n, r, p;
    HRESULT expected;
  } cases[] = {
      {15, 8, 1, S_OK},
      {10, 1, 1, S_OK},
      {15, 1, 4, S_OK},
      {18, 2, 1, S_OK},   // 64 MiB exactly
      {10, 32, 1, S_OK},  // the largest r
      {10, 8, 0, QEL_E_UNKNOWN_FORMAT},
      {10, 0, 1, QEL_E_UNKNOWN_FORMAT},
      {9, 8, 1, QEL_E_UNKNOWN_FORMAT},   // too cheap
      {16, 1, 1, QEL_E_UNKNOWN_FORMAT},  // scrypt needs N < 2^(16 r)
      {19, 1, 1, QEL_E_UNKNOWN_FORMAT},  // within the memory bound, refused by scrypt
      {18, 3, 1, QEL_E_UNKNOWN_FORMAT},  // 96 MiB
      {19, 2, 1, QEL_E_UNKNOWN_FORMAT},  // 128 MiB
      {15, 33, 1, QEL_E_UNKNOWN_FORMAT},
      {15, 8, 5, QEL_E_UNKNOWN_FORMAT},
  };
  // scrypt memory is 128·r·N bytes: 2^18 with r=2 is 64 MiB, r=3 is 96 MiB, and 2^19 with r=2 is
  // 128 MiB. With r=1 the scrypt limit is N below 2^16, so 2^16 and 2^19 fail even though 2^19
  // uses only 64 MiB.
  for (const Case& c : cases) {
    Header header;
    header.kdf = {c.log2_n, c.r, c.p};
    header.plain_length = 1;
    const HeaderBytes bytes = SerializeHeader(header);
    Header parsed;
    // The factors are cast to int so the failure message prints numbers, not uint8_t characters.
    EXPECT_EQ(ParseHeader(bytes, parsed), c.expected) << int(c.log2_n) << " " << int(c.r) << " " << int(c.p);
    if (c.expected == S_OK) {
      SecretKey master;
      // The derivation uses the default-constructed salt of the header and runs only for accepted
      // factors.
      EXPECT_TRUE(DeriveMasterKey("key", header.salt, header.kdf, master)) << "scrypt refused accepted factors";
    }
  }
}

}  // namespace
