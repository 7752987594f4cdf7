// The component as the programs see it: activated through the class
// registration beside the test program, used through its interfaces.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "client/protected_stream.h"
#include "com/activation.h"
#include "com/apartment.h"
#include "com/com_ref.h"
#include "component/qel_format.h"
#include "contracts/ZRCryptoTypes.h"
#include "contracts/filter_interfaces.h"
#include "contracts/graph_status.h"
#include "contracts/zr_crypto_status.h"
#include "tests/support/temp_folder.h"

namespace {

using qel_test::PatternBytes;
using qel_test::ReadFile;
using qel_test::TempFolder;
using qel_test::WriteFile;

// The same key text encrypts the fixture file in SetUp and unlocks it in every read test, so both
// sides change together.
constexpr const char* kKey = "source filter test key";
// Five whole chunks plus 321 bytes, so the last chunk is partial and random reads can cross chunk
// boundaries and reach a short tail.
constexpr std::size_t kPlainLength = 5 * qel::kChunkSize + 321;

class SourceFilter : public ::testing::Test {
 protected:
  // Writes the plain pattern and encrypts it through the control object, then creates a second,
  // separate object as a filter; tests load files into that filter while control_ does whole-file
  // work. A failed ASSERT ends SetUp, so no test body runs on a half-built fixture.
  void SetUp() override {
    CoInitialize();
    WriteFile(folder_ / "clip.mpg", plain_);
    ComRef<IUnknown> object;
    ASSERT_EQ(CoCreateInstance(CLSID_ZRCryptoSource, nullptr, 5, IID_IUnknown, object.PutVoid()), S_OK);
    ASSERT_EQ(object.As(control_), S_OK);
    ASSERT_EQ(control_->EncryptFile(kKey, (folder_ / "clip.mpg").c_str(), (folder_ / "clip.mpg.qel").c_str()), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_ZRCryptoSource, nullptr, 3, IID_IBaseFilter, filter_.PutVoid()), S_OK);
  }
  void TearDown() override { CoUninitialize(); }

  // Converts the UTF-8 path to wide text and passes no media type; the status is returned
  // unchecked so tests can expect each failure.
  HRESULT Load(const std::string& path) {
    ComRef<IFileSourceFilter> source;
    EXPECT_EQ(filter_.As(source), S_OK);
    return source->Load(WideFromUtf8(path).c_str(), nullptr);
  }
  // Queries the filter anew on each call, so it follows filter_ even after OpenReader has replaced
  // it.
  ComRef<IZRCryptoSourceControl> FilterControl() {
    ComRef<IZRCryptoSourceControl> control;
    EXPECT_EQ(filter_.As(control), S_OK);
    return control;
  }
  // The fixture's filter becomes one opened the common way.
  ComRef<IByteStreamReader> OpenReader() {
    ProtectedStream stream;
    EXPECT_EQ(OpenProtectedStream(folder_ / "clip.mpg.qel", kKey, stream), S_OK);
    // Keeping the stream's filter in filter_ holds it alive for the fixture's lifetime and lets
    // FilterControl query the object this reader belongs to.
    filter_ = stream.filter;
    return stream.reader;
  }

  TempFolder folder_;
  const std::vector<std::uint8_t> plain_ = PatternBytes(kPlainLength);
  ComRef<IZRCryptoSourceControl> control_;
  ComRef<IBaseFilter> filter_;
};

// The windows rely on these calls replacing an existing target.
TEST_F(SourceFilter, CrypterRoundTripThroughTheModule) {
  WriteFile(folder_ / "back.mpg", PatternBytes(100, 7));
  ASSERT_EQ(control_->EncryptFile(kKey, (folder_ / "clip.mpg").c_str(), (folder_ / "clip.mpg.qel").c_str()), S_OK);
  ASSERT_EQ(control_->DecryptFile(kKey, (folder_ / "clip.mpg.qel").c_str(), (folder_ / "back.mpg").c_str()), S_OK);
  EXPECT_EQ(ReadFile(folder_ / "back.mpg"), plain_);
  std::int32_t total = -1, done = -1;
  ASSERT_EQ(control_->GetProgress(&total, &done), S_OK);
  // Progress counts 1024-byte blocks rounded up, (bytes + 1023) / 1024, and a finished job has
  // done equal to total.
  EXPECT_EQ(total, static_cast<std::int32_t>((kPlainLength + 1023) / 1024));
  EXPECT_EQ(done, total);
}

TEST_F(SourceFilter, RandomReadsGiveThePlainBytes) {
  const auto reader = OpenReader();
  std::int64_t total = 0, available = 0;
  ASSERT_EQ(reader->Length(&total, &available), S_OK);
  EXPECT_EQ(total, static_cast<std::int64_t>(kPlainLength));
  EXPECT_EQ(available, total);
  std::mt19937 random(7);
  std::vector<std::uint8_t> buffer(70000);
  for (int i = 0; i < 200; ++i) {
    // Any start with a length up to 69999 often runs past the end; expected then shrinks to total
    // - position, e.g. a start 100 bytes before the end with length 500 expects 100 bytes and
    // S_FALSE.
    const auto position = static_cast<std::int64_t>(random() % kPlainLength);
    const auto length = static_cast<std::int32_t>(random() % buffer.size());
    std::int32_t read = -1;
    const HRESULT hr = reader->SyncRead(position, length, buffer.data(), &read);
    const auto expected = std::min<std::int64_t>(length, total - position);
    ASSERT_EQ(read, expected);
    EXPECT_EQ(hr, read == length ? S_OK : S_FALSE);
    ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + read, plain_.begin() + position)) << position;
  }
  std::int32_t read = -1;
  // At exactly the end nothing is read and the status is S_FALSE, while a negative position is
  // refused as an invalid argument.
  EXPECT_EQ(reader->SyncRead(total, 10, buffer.data(), &read), S_FALSE);
  EXPECT_EQ(read, 0);
  EXPECT_EQ(reader->SyncRead(-1, 10, buffer.data(), &read), E_INVALIDARG);
}

TEST_F(SourceFilter, ReadsFromSeveralThreadsAgree) {
  const auto reader = OpenReader();
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::uint8_t> buffer(4096);
      // The threads start at 0, 1000 and 2000 and step by 9973, so their reads land at unrelated
      // offsets across chunks; the condition stops before a 4096-byte read would pass the end.
      for (std::int64_t at = t * 1000; at + 4096 < static_cast<std::int64_t>(kPlainLength); at += 9973) {
        std::int32_t read = 0;
        if (reader->SyncRead(at, 4096, buffer.data(), &read) != S_OK ||
            !std::equal(buffer.begin(), buffer.end(), plain_.begin() + at)) {
          ++mismatches;
        }
      }
    });
  }
  ZRCryptoFileInfo info{};
  // These control calls run on the main thread while the readers are still running, so file
  // information is queried concurrently with reads.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(FilterControl()->GetFileInfo(&info), S_OK);
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(info.plainLength, static_cast<std::int64_t>(kPlainLength));
  EXPECT_STREQ(info.cipher, "ChaCha20-Poly1305");
}

TEST_F(SourceFilter, PinBelongsToItsFilter) {
  ComRef<IPin> pin;
  ASSERT_EQ(filter_->FindPin(kZRCryptoPinName, pin.Put()), S_OK);
  ComRef<IBaseFilter> owner;
  ASSERT_EQ(pin->QueryFilter(owner.Put()), S_OK);
  EXPECT_EQ(owner.Get(), filter_.Get());
  ComRef<IPin> none;
  // Any name other than the component's pin gives VFW_E_NOT_FOUND and leaves the out pointer
  // empty.
  EXPECT_EQ(filter_->FindPin(u"In", none.Put()), VFW_E_NOT_FOUND);
  EXPECT_FALSE(none);
}

TEST_F(SourceFilter, OpeningFailuresGiveTheirStatus) {
  WriteFile(folder_ / "plain.qel", PatternBytes(1000));
  // Before any Load there is no file header to check a key against.
  EXPECT_EQ(FilterControl()->SetKey(kKey), QEL_E_NOT_LOADED);
  EXPECT_EQ(Load(folder_ / "missing.qel"), HResultFromWin32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Load(folder_ / "plain.qel"), QEL_E_NOT_PROTECTED);
  ASSERT_EQ(Load(folder_ / "clip.mpg.qel"), S_OK);
  EXPECT_EQ(FilterControl()->SetKey("wrong"), QEL_E_WRONG_KEY);
  ComRef<IPin> pin;
  ASSERT_EQ(filter_->FindPin(kZRCryptoPinName, pin.Put()), S_OK);
  ComRef<IByteStreamReader> reader;
  ASSERT_EQ(pin.As(reader), S_OK);
  std::int64_t total = 0, available = 0;
  // After a wrong key the pin is still reachable, but the filter holds no key, so both Length and
  // SyncRead refuse.
  EXPECT_EQ(reader->Length(&total, &available), QEL_E_NO_KEY);
  std::uint8_t byte = 0;
  std::int32_t read = 0;
  EXPECT_EQ(reader->SyncRead(0, 1, &byte, &read), QEL_E_NO_KEY);
}

// Keys given with their length: a NUL byte is part of the key, and the
// text form of the same bytes up to the NUL opens nothing.
TEST_F(SourceFilter, KeyBytesCountToTheLastOne) {
  ComRef<IZRCryptoKeyBytesControl> keyed;
  ASSERT_EQ(control_.As(keyed), S_OK);
  // The 0 at index 2 makes "ab" the C-string form of these bytes; lengths 3 and 2 cut the key
  // short, and only all 4 bytes open the file.
  const std::uint8_t key[] = {'a', 'b', 0, 'c'};
  const std::string source = folder_ / "clip.mpg", target = folder_ / "nul.qel";
  ASSERT_EQ(keyed->EncryptFileWithKeyBytes(key, sizeof key, source.c_str(), target.c_str(), ZRCRYPTO_KEEP_EXISTING),
            S_OK);
  ASSERT_EQ(Load(target), S_OK);
  ComRef<IZRCryptoKeyBytesControl> filter_keyed;
  ASSERT_EQ(filter_.As(filter_keyed), S_OK);
  EXPECT_EQ(FilterControl()->SetKey("ab"), QEL_E_WRONG_KEY);
  EXPECT_EQ(filter_keyed->SetKeyBytes(key, 3), QEL_E_WRONG_KEY);
  EXPECT_EQ(filter_keyed->SetKeyBytes(key, sizeof key), S_OK);
  EXPECT_EQ(keyed->DecryptFileWithKeyBytes(key, 2, target.c_str(), (folder_ / "back").c_str(), ZRCRYPTO_KEEP_EXISTING),
            QEL_E_WRONG_KEY);
  // ZRCRYPTO_KEEP_EXISTING refuses the target written above, and 7 is refused as a value of that
  // flags argument.
  EXPECT_EQ(keyed->EncryptFileWithKeyBytes(key, sizeof key, source.c_str(), target.c_str(), ZRCRYPTO_KEEP_EXISTING),
            QEL_E_TARGET_EXISTS);
  EXPECT_EQ(keyed->EncryptFileWithKeyBytes(key, sizeof key, source.c_str(), target.c_str(), 7), E_INVALIDARG);
}

TEST_F(SourceFilter, NonAsciiPathsPassThrough) {
  // The second name is not valid UTF-8; both names must still be written, loaded and unlocked.
  for (const std::string name : {"Grüße 日本 clip.mpg", "caf\xE9.mpg"}) {  // UTF-8, and Latin-1
    ASSERT_EQ(control_->EncryptFile(kKey, (folder_ / "clip.mpg").c_str(), (folder_ / (name + ".qel")).c_str()), S_OK);
    EXPECT_EQ(Load(folder_ / (name + ".qel")), S_OK) << name;
    EXPECT_EQ(FilterControl()->SetKey(kKey), S_OK) << name;
  }
}

}  // namespace
