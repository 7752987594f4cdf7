// One memory-hard derivation per job and key text, never one key and nonce
// for two files.
#include <gtest/gtest.h>

#include "com/activation.h"
#include "com/apartment.h"
#include "com/com_ref.h"
#include "component/decrypting_reader.h"
#include "component/file_crypter.h"
#include "component/key_schedule.h"
#include "contracts/ZRCryptoTypes.h"
#include "contracts/zr_crypto_status.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace qel;
using qel_test::PatternBytes;
using qel_test::ReadFile;
using qel_test::TempFolder;
using qel_test::WriteFile;

// Key text for every derivation here except the other-key and wrong-key cases.
constexpr char kKey[] = "derivation test key";

// Failure is recorded and a default Header is returned, so the comparisons that follow still run
// and report.
Header HeaderOf(const std::string& path) {
  std::unique_ptr<DecryptingReader> file;
  EXPECT_EQ(DecryptingReader::Open(path, file), S_OK) << path;
  return file ? file->header().fields : Header{};
}

// The file key inside a version 2 header, unwrapped as a reader does.
std::array<std::uint8_t, kFileKeySize> FileKeyOf(const std::string& path) {
  std::unique_ptr<DecryptingReader> file;
  EXPECT_EQ(DecryptingReader::Open(path, file), S_OK);
  const ProtectedHeader& header = file->header();
  SecretKey master, wrap_key, file_key;
  EXPECT_TRUE(DeriveMasterKey(kKey, header.fields.salt, header.fields.kdf, master));
  EXPECT_TRUE(DeriveSubkey(master, kWrapKeyLabel, wrap_key));
  EXPECT_TRUE(UnwrapFileKey(wrap_key, header.bytes, file_key));
  return file_key.bytes;
}

class OneJob : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three 70000-byte files whose pattern is seeded by the first letter of the name, so each
    // file's content differs.
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) WriteFile(folder_ / name, PatternBytes(70000, name[0]));
  }
  // The minimum work factor keeps each scrypt run cheap. The shared MasterKeys is the job, so
  // successive encrypts with the same key text can reuse one master key and its salt.
  HRESULT Encrypt(const char* key, const char* name, MasterKeys& job) {
    EncryptOptions options;
    options.kdf.log2_n = kMinLog2N;
    options.master_keys = &job;
    Progress progress;
    return EncryptFile(key, folder_ / name, folder_ / (std::string(name) + ".qel"), progress, options);
  }
  HRESULT Decrypt(const char* name, MasterKeys* keys = nullptr) {
    Progress progress;
    // Every file decrypts to the same "back" and is compared with its source. A null keys pointer
    // gives a decrypt with no shared MasterKeys.
    const HRESULT hr =
        DecryptFile(kKey, folder_ / (std::string(name) + ".qel"), folder_ / "back", progress, {.master_keys = keys});
    EXPECT_EQ(ReadFile(folder_ / "back"), ReadFile(folder_ / name)) << name;
    return hr;
  }

  TempFolder folder_;
};

TEST_F(OneJob, FilesShareADerivationButNoKeyOrNonce) {
  {
    MasterKeys job;
    ASSERT_EQ(Encrypt(kKey, "a.mp3", job), S_OK);
    ASSERT_EQ(Encrypt(kKey, "b.mp3", job), S_OK);
    // derived() counts the scrypt runs this object performed itself: two files under one key text
    // cost one run.
    EXPECT_EQ(job.derived(), 1);
    ASSERT_EQ(Encrypt("another key", "c.mp3", job), S_OK);
    EXPECT_EQ(job.derived(), 2) << "another key text shares nothing";
  }
  // The job has been destroyed by now, so these headers are read with nothing shared. The shared
  // salt must still come with distinct nonces and distinct file keys.
  const Header a = HeaderOf(folder_ / "a.mp3.qel"), b = HeaderOf(folder_ / "b.mp3.qel");
  EXPECT_EQ(a.version, kFormatVersion2);
  EXPECT_EQ(a.salt, b.salt);
  EXPECT_NE(a.salt, HeaderOf(folder_ / "c.mp3.qel").salt);
  EXPECT_NE(a.nonce_prefix, b.nonce_prefix);
  EXPECT_NE(a.wrap_nonce, b.wrap_nonce);
  EXPECT_NE(FileKeyOf(folder_ / "a.mp3.qel"), FileKeyOf(folder_ / "b.mp3.qel"));
  // Each file opens alone, in either order.
  EXPECT_EQ(Decrypt("b.mp3"), S_OK);
  EXPECT_EQ(Decrypt("a.mp3"), S_OK);
}

TEST_F(OneJob, AReaderDerivesOncePerSalt) {
  {
    MasterKeys job;
    ASSERT_EQ(Encrypt(kKey, "a.mp3", job), S_OK);
    ASSERT_EQ(Encrypt(kKey, "b.mp3", job), S_OK);
  }
  MasterKeys reader;
  // Both files carry the job's salt, so the reader's second decrypt reuses the first derivation.
  EXPECT_EQ(Decrypt("a.mp3", &reader), S_OK);
  EXPECT_EQ(Decrypt("b.mp3", &reader), S_OK);
  EXPECT_EQ(reader.derived(), 1);

  // A wrong key text is its own derivation, and fails as before.
  Progress progress;
  EXPECT_EQ(DecryptFile("wrong", folder_ / "a.mp3.qel", folder_ / "x", progress, {.master_keys = &reader}),
            QEL_E_WRONG_KEY);
  EXPECT_EQ(reader.derived(), 2);
}

// The job is still alive when the reader opens a.mp3, so the reader finds the job's master key and
// derives nothing. A second job is not given the first job's salt and so derives its own.
TEST_F(OneJob, ObjectsAliveTogetherShareWhatEitherDerived) {
  MasterKeys job;
  ASSERT_EQ(Encrypt(kKey, "a.mp3", job), S_OK);
  MasterKeys reader;
  EXPECT_EQ(Decrypt("a.mp3", &reader), S_OK);
  EXPECT_EQ(reader.derived(), 0);
  // A writer's salt is its own: another job gets another.
  MasterKeys other_job;
  ASSERT_EQ(Encrypt(kKey, "b.mp3", other_job), S_OK);
  EXPECT_EQ(other_job.derived(), 1);
  EXPECT_NE(HeaderOf(folder_ / "a.mp3.qel").salt, HeaderOf(folder_ / "b.mp3.qel").salt);
}

// What an object keeps is bounded, however it came by it: derived, or
// found with another object.
TEST(MasterKeysHeld, AreTheNewestSixteenSalts) {
  const KdfParams kdf{kMinLog2N, 1, 1};
  // Salts differ only in their first byte, so salt(0) through salt(16) are 17 distinct salts.
  const auto salt = [](int i) {
    Salt s{};
    s[0] = static_cast<std::uint8_t>(i);
    return s;
  };
  MasterKeys reader;
  {
    MasterKeys other;
    // other derives all 17 and keeps only the newest sixteen. The reader then finds salt(1)
    // through salt(16) in other and derives only salt(0).
    for (int i = 0; i < 17; ++i) ASSERT_NE(other.ForReading(kKey, salt(i), kdf), nullptr);
    for (int i = 0; i < 17; ++i) ASSERT_NE(reader.ForReading(kKey, salt(i), kdf), nullptr);
    EXPECT_EQ(reader.derived(), 1) << "the salt the other object had let go of";
  }
  // other is gone, so any hit here must come from the reader's own entries.
  ASSERT_NE(reader.ForReading(kKey, salt(16), kdf), nullptr);
  EXPECT_EQ(reader.derived(), 1) << "the newest are kept";
  ASSERT_NE(reader.ForReading(kKey, salt(0), kdf), nullptr);
  EXPECT_EQ(reader.derived(), 2) << "the oldest was let go of";
}

// A master key is found again only under the same work factors too: the
// same key text and salt under other factors give another key, whether the
// object holds it, another object alive does, or it writes new files.
TEST(MasterKeysHeld, MatchTheWorkFactorsToo) {
  // For each altered factor set, one change at a time, the key under other factors must equal a
  // fresh derivation. An object already holding the kdf key derives a second time, a reader finds
  // nothing from a live object holding only the kdf key, and a writer under other factors gets a
  // new salt whose key matches its own derivation.
  const KdfParams kdf{kMinLog2N, 1, 1};
  const KdfParams others[] = {{kMinLog2N + 1, 1, 1}, {kMinLog2N, 2, 1}, {kMinLog2N, 1, 2}};
  const Salt salt{};
  for (const KdfParams& other : others) {
    SCOPED_TRACE(testing::Message() << "N=2^" << int{other.log2_n} << " r=" << int{other.r} << " p=" << int{other.p});
    SecretKey expected;
    ASSERT_TRUE(DeriveMasterKey(kKey, salt, other, expected));
    MasterKeys keys, reader;
    ASSERT_NE(keys.ForReading(kKey, salt, kdf), nullptr);
    const auto held = keys.ForReading(kKey, salt, other);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->bytes, expected.bytes) << "held by the object";
    EXPECT_EQ(keys.derived(), 2);
    MasterKeys another;
    ASSERT_NE(another.ForReading(kKey, salt, kdf), nullptr);
    const auto live = reader.ForReading(kKey, salt, other);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->bytes, expected.bytes) << "held by another object alive";
    Salt written{}, written_other{};
    MasterKeys writer;
    ASSERT_NE(writer.ForWriting(kKey, kdf, written), nullptr);
    const auto fresh = writer.ForWriting(kKey, other, written_other);
    ASSERT_NE(fresh, nullptr);
    SecretKey expected_fresh;
    ASSERT_TRUE(DeriveMasterKey(kKey, written_other, other, expected_fresh));
    EXPECT_EQ(fresh->bytes, expected_fresh.bytes) << "written under other factors";
  }
}

// The component object is the job: its files share a salt, another
// object's do not, and every file opens with an object of its own.
TEST_F(OneJob, IsOneComponentObject) {
  // Each COM object acts as one job, as MasterKeys did above. The block releases one and two
  // before the headers are compared, and every decrypt uses a fresh object.
  CoInitialize();
  const auto encrypt = [&](ComRef<IZRCryptoSourceControl>& object, const char* name) {
    const std::string source = folder_ / name;
    return object->EncryptFile(kKey, source.c_str(), (source + ".qel").c_str());
  };
  const auto create = [] {
    ComRef<IZRCryptoSourceControl> object;
    EXPECT_EQ(CoCreateInstance(CLSID_ZRCryptoSource, nullptr, CLSCTX_INPROC_SERVER, IID_IZRCryptoSourceControl,
                               object.PutVoid()),
              S_OK);
    return object;
  };
  {
    auto one = create(), two = create();
    ASSERT_EQ(encrypt(one, "a.mp3"), S_OK);
    ASSERT_EQ(encrypt(one, "b.mp3"), S_OK);
    ASSERT_EQ(encrypt(two, "c.mp3"), S_OK);
  }
  EXPECT_EQ(HeaderOf(folder_ / "a.mp3.qel").salt, HeaderOf(folder_ / "b.mp3.qel").salt);
  EXPECT_NE(HeaderOf(folder_ / "a.mp3.qel").salt, HeaderOf(folder_ / "c.mp3.qel").salt);
  for (const char* name : {"c.mp3", "b.mp3", "a.mp3"}) {
    auto reader = create();
    const std::string source = folder_ / name;
    EXPECT_EQ(reader->DecryptFile(kKey, (source + ".qel").c_str(), (folder_ / "back").c_str()), S_OK);
    EXPECT_EQ(ReadFile(folder_ / "back"), ReadFile(source)) << name;
  }
  // Every ComRef is out of scope by here: the block's objects at its end and each reader at the
  // end of its loop pass. So no interface outlives the apartment.
  CoUninitialize();
}

}  // namespace
