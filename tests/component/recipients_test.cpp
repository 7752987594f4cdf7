// Files for X25519 recipients: only the recipients' identities open them,
// and no stanza can be removed, added, reordered or brought from another
// file without the open failing before any output.
#include <gtest/gtest.h>

#include <algorithm>

#include "client/protected_stream.h"
#include "com/apartment.h"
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

constexpr char kKey[] = "recipients key";
using Bytes = std::vector<std::uint8_t>;

std::shared_ptr<const X25519Identity> NewIdentity() {
  auto identity = std::make_shared<X25519Identity>();
  EXPECT_TRUE(RandomBytes(identity->secret.bytes) && CompleteIdentity(*identity));
  return identity;
}

// The header's fields and the chunks after it.
struct Parsed {
  Header header;
  Bytes body;
};

Parsed Parse(const Bytes& file) {
  Parsed parsed;
  EXPECT_EQ(ParseHeader(file, parsed.header), S_OK);
  parsed.body.assign(file.begin() + static_cast<long>(HeaderSize(parsed.header)), file.end());
  return parsed;
}

// The header as changed, with its MAC as it stood.
Bytes Rebuild(const Parsed& parsed) {
  const HeaderBytes bytes = SerializeHeader(parsed.header);
  Bytes file(bytes.begin(), bytes.begin() + static_cast<long>(HeaderSize(parsed.header)));
  file.insert(file.end(), parsed.body.begin(), parsed.body.end());
  return file;
}

class Recipients : public ::testing::Test {
 protected:
  // Protects the fixture's plain bytes for `recipients`, beside kKey unless `no_key_text`.
  Bytes Protect(const std::vector<std::shared_ptr<const X25519Identity>>& recipients, bool no_key_text) {
    EncryptOptions options;
    options.kdf.log2_n = kMinLog2N;
    for (const auto& r : recipients) options.recipients.push_back(r->recipient);
    options.no_key_text = no_key_text;
    Progress progress;
    EXPECT_EQ(EncryptFile(kKey, folder_ / "plain", folder_ / "sealed.qel", progress, options), S_OK);
    return ReadFile(folder_ / "sealed.qel");
  }

  // Decrypts with `identity` alone, or with the key text when null; a
  // failure leaves no output, and the reader refuses the same file.
  HRESULT Open(const Bytes& file, const std::shared_ptr<const X25519Identity>& identity) {
    WriteFile(folder_ / "tried.qel", file);
    MasterKeys keys;
    if (identity) keys.SetIdentities({identity}, true);
    Progress progress;
    const HRESULT hr = DecryptFile(kKey, folder_ / "tried.qel", folder_ / "out", progress, {.master_keys = &keys});
    EXPECT_FALSE(FAILED(hr) && std::filesystem::exists(folder_ / "out")) << "a failed decrypt left output";
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(ReadFile(folder_ / "out"), plain_);
    }
    std::filesystem::remove(folder_ / "out");
    std::unique_ptr<DecryptingReader> reader;
    EXPECT_EQ(DecryptingReader::Open(folder_ / "tried.qel", reader), S_OK);
    EXPECT_EQ(reader->Unlock(kKey, &keys), hr);
    return hr;
  }

  void SetUp() override { WriteFile(folder_ / "plain", plain_); }

  TempFolder folder_;
  const Bytes plain_ = PatternBytes(2 * kChunkSize + 77);
};

TEST_F(Recipients, OnlyTheWaysInOpenAFile) {
  const auto a = NewIdentity(), b = NewIdentity(), c = NewIdentity();
  const Bytes for_a_and_b = Protect({a, b}, true);
  const Bytes for_a_and_key = Protect({a}, false);
  const struct {
    const char* what;
    const Bytes& file;
    std::shared_ptr<const X25519Identity> identity;  // null: the key text
    HRESULT expected;
  } cases[] = {
      {"A's file, by A", for_a_and_b, a, S_OK},
      {"A's file, by B", for_a_and_b, b, S_OK},
      {"A's file, by C", for_a_and_b, c, QEL_E_WRONG_KEY},
      {"a recipients' file, by a key text", for_a_and_b, nullptr, QEL_E_WRONG_KEY},
      {"a file for both, by the key text", for_a_and_key, nullptr, S_OK},
      {"a file for both, by A", for_a_and_key, a, S_OK},
      {"a file for both, by C", for_a_and_key, c, QEL_E_WRONG_KEY},
  };
  for (const auto& c_ : cases) EXPECT_EQ(Open(c_.file, c_.identity), c_.expected) << c_.what;
}

TEST_F(Recipients, ChangedStanzasFailBeforeAnyOutput) {
  const auto a = NewIdentity(), b = NewIdentity(), c = NewIdentity();
  const Parsed original = Parse(Protect({a, b}, false));
  const Parsed other = Parse(Protect({a, c}, false));  // another file key, for A and C
  const auto edited = [&](auto edit) {
    Parsed parsed = original;
    edit(parsed.header.stanzas);
    return Rebuild(parsed);
  };
  using Stanzas = std::vector<Stanza>;
  const struct {
    const char* what;
    Bytes file;
    std::shared_ptr<const X25519Identity> identity;
  } cases[] = {
      {"B's stanza removed, by A", edited([](Stanzas& s) { s.pop_back(); }), a},
      {"the key text's stanza removed, by B", edited([](Stanzas& s) { s.erase(s.begin()); }), b},
      {"C's stanza from another file added, by C", edited([&](Stanzas& s) { s.push_back(other.header.stanzas[2]); }),
       c},
      {"C's stanza from another file added, by A", edited([&](Stanzas& s) { s.push_back(other.header.stanzas[2]); }),
       a},
      {"A and B reordered, by A", edited([](Stanzas& s) { std::swap(s[1], s[2]); }), a},
      {"key text and A reordered, by the key text", edited([](Stanzas& s) { std::swap(s[0], s[1]); }), nullptr},
      {"A's stanza from another file, by A", edited([&](Stanzas& s) { s[1] = other.header.stanzas[1]; }), a},
      {"the key text's stanza from another file, by the key text",
       edited([&](Stanzas& s) { s[0] = other.header.stanzas[0]; }), nullptr},
  };
  ASSERT_EQ(Open(Rebuild(original), a), S_OK) << "the rebuilt file itself opens";
  for (const auto& c_ : cases) EXPECT_EQ(Open(c_.file, c_.identity), QEL_E_WRONG_KEY) << c_.what;
}

// The windows' SetKey opens a file that has a key-text stanza, and refuses
// one made for recipients alone as a wrong key.
TEST_F(Recipients, SetKeyNeedsAKeyTextStanza) {
  CoInitialize();
  const auto a = NewIdentity();
  const struct {
    const char* what;
    bool no_key_text;
    HRESULT expected;
  } cases[] = {{"recipient and key text", false, S_OK}, {"recipient alone", true, QEL_E_WRONG_KEY}};
  for (const auto& c : cases) {
    WriteFile(folder_ / "file.qel", Protect({a}, c.no_key_text));
    ProtectedStream stream;
    EXPECT_EQ(OpenProtectedStream(folder_ / "file.qel", kKey, stream), c.expected) << c.what;
  }
  CoUninitialize();
}

}  // namespace
