// Every change to a protected file is caught, by a table of tamperings on
// small fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "component/decrypting_reader.h"
#include "component/file_crypter.h"
#include "component/key_schedule.h"
#include "contracts/zr_crypto_status.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace qel;
using qel_test::PatternBytes;
using qel_test::ReadFile;
using qel_test::TempFolder;
using qel_test::WriteFile;

constexpr char kKey[] = "tamper key";

class Tamper : public ::testing::Test {
 protected:
  // Encrypts `plain_length` pattern bytes and returns the protected bytes;
  // for `recipients` too, in version 3.
  std::vector<std::uint8_t> Protect(std::size_t plain_length, const std::vector<X25519Key>& recipients = {}) {
    WriteFile(folder_ / "plain", PatternBytes(plain_length));
    EncryptOptions options;
    options.kdf.log2_n = kMinLog2N;
    options.recipients = recipients;
    Progress progress;
    EXPECT_EQ(EncryptFile(kKey, folder_ / "plain", folder_ / "sealed.qel", progress, options), S_OK);
    return ReadFile(folder_ / "sealed.qel");
  }

  // One derivation for each salt and work factors tried, not one per file.
  HRESULT Decrypt(const std::vector<std::uint8_t>& sealed, std::string_view key = kKey) {
    WriteFile(folder_ / "tampered.qel", sealed);
    Progress progress;
    const HRESULT hr =
        DecryptFile(key, folder_ / "tampered.qel", folder_ / "out", progress, {.master_keys = &master_keys_});
    EXPECT_FALSE(FAILED(hr) && std::filesystem::exists(folder_ / "out")) << "a failed decrypt left output";
    std::filesystem::remove(folder_ / "out");
    return hr;
  }

  TempFolder folder_;
  MasterKeys master_keys_;
};

// Which check catches a flipped byte depends on the field it lies in; zero
// where more than one check may.
HRESULT ExpectedForFlippedByte(std::size_t i, std::size_t header_size) {
  if (i < kMagic.size()) return QEL_E_NOT_PROTECTED;
  if (i >= 11 && i <= 13) return 0;                    // work factors: out of bounds, or another key
  if (i < 18 || i == 47) return QEL_E_UNKNOWN_FORMAT;  // version, cipher, chunk size, reserved, huge length
  if (i < header_size) return QEL_E_WRONG_KEY;         // length, salt, nonce prefix, MAC or wrapped key
  return QEL_E_CORRUPT;
}

// The same for version 3, whose stanzas lie where `header` says.
HRESULT ExpectedForFlippedByteV3(std::size_t i, const Header& header) {
  if (i < kMagic.size()) return QEL_E_NOT_PROTECTED;
  if (i == kVersionAt || i == kStanzaCountAt) return 0;  // read as another layout
  if (i < kV3LengthAt + 2 || i == kV3Reserved2At) return QEL_E_UNKNOWN_FORMAT;
  if (i >= HeaderSize(header)) return QEL_E_CORRUPT;
  for (std::size_t s = 0; s < header.stanzas.size(); ++s) {
    const std::size_t at = StanzaOffset(header, s);
    if (i == at) return QEL_E_UNKNOWN_FORMAT;                                               // its kind
    if (header.stanzas[s].kind == StanzaKind::kKeyText && i <= at + 3 && i > at) return 0;  // work factors
  }
  return QEL_E_WRONG_KEY;  // length, nonce prefix, any stanza's fields, the MAC
}

TEST_F(Tamper, FlippingAnyByteIsDetected) {
  auto identity = std::make_shared<X25519Identity>();
  ASSERT_TRUE(RandomBytes(identity->secret.bytes) && CompleteIdentity(*identity));
  const auto v3 = Protect(100, {identity->recipient});
  Header v3_header;
  ASSERT_EQ(ParseHeader(v3, v3_header), S_OK);
  const auto by_v1_v2 = [](std::size_t header_size) {
    return [header_size](std::size_t i) { return ExpectedForFlippedByte(i, header_size); };
  };
  const auto by_v3 = [&](std::size_t i) { return ExpectedForFlippedByteV3(i, v3_header); };
  const struct {
    const char* what;
    std::vector<std::uint8_t> sealed;
    std::string key;
    std::function<HRESULT(std::size_t)> expected_for;
    bool by_identity;  // else by the key text
  } files[] = {
      {"a new file", Protect(100), kKey, by_v1_v2(kHeaderSizeV2), false},
      {"a version 1 file", ReadFile(QEL_FORMAT_FIXTURES "/qel-v1/good_one_byte.qel"),
       "7d90c4e1b35af28e06c9d14f7ab352e8", by_v1_v2(kHeaderSizeV1), false},
      {"a version 3 file, by its key text", v3, kKey, by_v3, false},
      {"a version 3 file, by its recipient", v3, kKey, by_v3, true},
  };
  for (const auto& file : files) {
    master_keys_.SetIdentities(file.by_identity ? MasterKeys::Identities{identity} : MasterKeys::Identities{},
                               file.by_identity);
    ASSERT_EQ(Decrypt(file.sealed, file.key), S_OK) << file.what;
    for (std::size_t i = 0; i < file.sealed.size(); ++i) {
      auto changed = file.sealed;
      changed[i] ^= 0x01;
      const HRESULT hr = Decrypt(changed, file.key);
      ASSERT_TRUE(FAILED(hr)) << file.what << ", byte " << i;
      const HRESULT expected = file.expected_for(i);
      if (expected != 0) {
        EXPECT_EQ(hr, expected) << file.what << ", byte " << i;
      }
    }
  }
}

TEST_F(Tamper, LengthChangesAreDetected) {
  const auto sealed = Protect(2 * kChunkSize + 100);
  const std::size_t boundaries[] = {kHeaderSize, kHeaderSize + kSealedChunkSize, kHeaderSize + 2 * kSealedChunkSize};
  for (const std::size_t boundary : boundaries) {
    for (const std::size_t cut : {boundary - 1, boundary, boundary + 1, boundary + kTagSize}) {
      const std::vector<std::uint8_t> truncated(sealed.begin(), sealed.begin() + static_cast<long>(cut));
      EXPECT_EQ(Decrypt(truncated), QEL_E_TRUNCATED) << "cut at " << cut;
    }
  }
  EXPECT_EQ(Decrypt({sealed.begin(), sealed.end() - 1}), QEL_E_TRUNCATED);
  EXPECT_EQ(Decrypt({sealed.begin(), sealed.begin() + 3}), QEL_E_TRUNCATED);

  for (const std::size_t extra : {std::size_t{1}, std::size_t{kTagSize}, std::size_t{kSealedChunkSize}}) {
    auto appended = sealed;
    appended.insert(appended.end(), extra, 0);
    EXPECT_EQ(Decrypt(appended), QEL_E_TRAILING_DATA) << "appended " << extra;
  }
}

TEST_F(Tamper, SwappedOrRepeatedChunksAreDetected) {
  const auto sealed = Protect(3 * kChunkSize);
  const auto chunk = [&](std::size_t i) {
    return sealed.begin() + static_cast<long>(kHeaderSize + i * kSealedChunkSize);
  };
  auto swapped = sealed;
  std::swap_ranges(swapped.begin() + (chunk(0) - sealed.begin()), swapped.begin() + (chunk(1) - sealed.begin()),
                   swapped.begin() + (chunk(1) - sealed.begin()));
  EXPECT_EQ(Decrypt(swapped), QEL_E_CORRUPT);

  auto last_first = sealed;  // the final chunk moved to the front
  std::copy(chunk(2), chunk(3), last_first.begin() + kHeaderSize);
  EXPECT_EQ(Decrypt(last_first), QEL_E_CORRUPT);

  // Another file's chunk under this file's header.
  const auto other = Protect(3 * kChunkSize);
  auto spliced = sealed;
  std::copy(other.begin() + static_cast<long>(kHeaderSize),
            other.begin() + static_cast<long>(kHeaderSize + kSealedChunkSize), spliced.begin() + kHeaderSize);
  EXPECT_EQ(Decrypt(spliced), QEL_E_CORRUPT);
}

TEST_F(Tamper, UnknownVersionIsNamedBeforeAnyKeyWork) {
  auto sealed = Protect(10);
  for (const std::uint8_t version : {0, 3, 255}) {
    sealed[kVersionAt] = version;
    EXPECT_EQ(Decrypt(sealed), QEL_E_UNKNOWN_FORMAT) << int(version);
  }
  // A new file read as version 1 has no MAC where that version's lies.
  sealed[kVersionAt] = kFormatVersion1;
  EXPECT_EQ(Decrypt(sealed), QEL_E_WRONG_KEY);
}

TEST_F(Tamper, RandomReaderRefusesOnlyTheDamagedChunk) {
  auto sealed = Protect(3 * kChunkSize);
  sealed[kHeaderSize + kSealedChunkSize + 5] ^= 0x80;  // inside chunk 1
  WriteFile(folder_ / "damaged.qel", sealed);
  std::unique_ptr<DecryptingReader> file;
  ASSERT_EQ(DecryptingReader::Open(folder_ / "damaged.qel", file), S_OK);
  ASSERT_EQ(file->Unlock(kKey), S_OK);
  const auto plain = PatternBytes(3 * kChunkSize);
  std::vector<std::uint8_t> buffer(100, 0xEE);
  std::size_t read = 7;
  for (int attempt = 0; attempt < 2; ++attempt) {  // a refused chunk is never kept
    EXPECT_EQ(file->ReadAt(kChunkSize + 10, std::span(buffer.data(), 100), read), QEL_E_CORRUPT) << attempt;
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(100, 0xEE)) << "unauthenticated bytes were delivered";
  }
  ASSERT_EQ(file->ReadAt(2 * kChunkSize, std::span(buffer.data(), 100), read), S_OK);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), plain.begin() + 2 * kChunkSize));
}

// The final chunk is checked when the key is set, so a damaged empty file
// cannot be read as an empty stream.
TEST_F(Tamper, OpeningWithTheKeyAuthenticatesTheFinalChunk) {
  for (const std::size_t length : {std::size_t{0}, std::size_t{100}, std::size_t{2 * kChunkSize}}) {
    auto sealed = Protect(length);
    sealed[sealed.size() - 1] ^= 0x01;  // the final chunk's tag
    WriteFile(folder_ / "damaged.qel", sealed);
    std::unique_ptr<DecryptingReader> file;
    ASSERT_EQ(DecryptingReader::Open(folder_ / "damaged.qel", file), S_OK);
    EXPECT_EQ(file->Unlock(kKey), QEL_E_CORRUPT) << length;
    EXPECT_FALSE(file->unlocked()) << length;
  }
}

// The random-access reader, as the pin uses it, refuses a file whose length
// does not fit its authenticated plain length, before any read.
TEST_F(Tamper, RandomReaderRefusesAChangedLength) {
  const auto sealed = Protect(2 * kChunkSize + 100);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    HRESULT expected;
  } cases[] = {
      {"one byte appended",
       [&] {
         auto b = sealed;
         b.push_back(0);
         return b;
       }(),
       QEL_E_TRAILING_DATA},
      {"a chunk appended",
       [&] {
         auto b = sealed;
         b.insert(b.end(), kSealedChunkSize, 0);
         return b;
       }(),
       QEL_E_TRAILING_DATA},
      {"one byte cut", {sealed.begin(), sealed.end() - 1}, QEL_E_TRUNCATED},
      {"the last chunk cut", {sealed.begin(), sealed.end() - (100 + kTagSize)}, QEL_E_TRUNCATED},
  };
  for (const Case& c : cases) {
    WriteFile(folder_ / "changed.qel", c.bytes);
    std::unique_ptr<DecryptingReader> file;
    ASSERT_EQ(DecryptingReader::Open(folder_ / "changed.qel", file), S_OK) << c.what;
    EXPECT_EQ(file->Unlock(kKey), c.expected) << c.what;
    std::vector<std::uint8_t> buffer(100);
    std::size_t read = 7;
    EXPECT_EQ(file->ReadAt(0, std::span(buffer.data(), 100), read), QEL_E_NO_KEY) << c.what;
    EXPECT_EQ(read, 0u);
  }
}

}  // namespace
