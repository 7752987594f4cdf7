// The VLC module as VLC meets it: found on VLC's plugin path, above a local
// file or a web server's, it plays a .qel as VLC plays the plain file, with
// the keys the GStreamer elements try, then VLC's login dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/key_store.h"
#include "com/status_text.h"
#include "component/qel_format.h"
#include "contracts/zr_crypto_status.h"
#include "tests/graph/graph_fixture.h"
#include "tests/support/web_server.h"
#include "tests/vlc/vlc_run.h"

namespace qel_test {
namespace {

constexpr char kWrongKey[] = "not the fixtures' key";

class VlcModule : public GraphTest {
 protected:
  static void SetUpTestSuite() { ::setenv("VLC_PLUGIN_PATH", QEL_VLC_PLUGIN_DIR, 1); }
  void SetUp() override {
    GraphTest::SetUp();
    UseTheKeyFile();
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no keyring: the stored keys are the test's files
  }
  // QEL_KEY_FILE names a file with the right key; no key is stored.
  void UseTheKeyFile() {
    WriteKey(key_file_, kKey);
    ::setenv("QEL_KEY_FILE", key_file_.c_str(), 1);
    std::filesystem::remove_all(folder_ / "config");
  }
  static void WriteKey(const std::string& path, const std::string& key) { std::ofstream(path) << key << "\n"; }
  // The fixture and its protected form side by side in the test's folder.
  void Serve(const std::string& media) {
    std::filesystem::copy_file(MediaPath(media), folder_ / media);
    Protect(media);
  }
  std::string Address(const std::string& name, const WebServer* server) {
    return server ? server->Url(name) : "file://" + folder_ / name;
  }
  // Plays `name` with its decoded audio in a file of its own.
  VlcRun Play(const std::string& mrl, std::vector<std::string> options = {}) {
    return PlayWithVlc({.mrl = mrl,
                        .audio_file = folder_ / ("audio-" + std::to_string(++runs_)),
                        .media_options = std::move(options)});
  }
  std::vector<std::uint8_t> LastAudio() { return ReadFile(folder_ / ("audio-" + std::to_string(runs_))); }
  // Nothing of a key reaches VLC's log at its highest verbosity.
  static void ExpectNoKeyLogged(const VlcRun& run) {
    EXPECT_FALSE(run.Logged(kKey));
    EXPECT_FALSE(run.Logged(kWrongKey));
  }

  const std::string key_file_ = folder_ / "key";
  int runs_ = 0;
};

struct Transport {
  const char* name;
  bool over_http;
};
constexpr Transport kTransports[] = {{"file", false}, {"http", true}};

// Played to the end with the plain file's duration and the plain file's
// decoded audio, from a file and from a web server.
TEST_F(VlcModule, PlaysAsThePlainFileFromAFileAndAWebServer) {
  WebServer server(folder_.path().string());
  ASSERT_TRUE(server.started()) << "nginx did not start";
  for (const char* media : {"clip.mp3", "clip.mpg", "clip.avi"}) {
    Serve(media);
    for (const Transport& transport : kTransports) {
      const WebServer* web = transport.over_http ? &server : nullptr;
      const std::string what = std::string(media) + " over " + transport.name;
      const VlcRun plain = Play(Address(media, web));
      const std::vector<std::uint8_t> plain_audio = LastAudio();
      const VlcRun run = Play(Address(std::string(media) + ".qel", web));
      EXPECT_TRUE(run.ended) << what;
      EXPECT_GT(plain.length_ms, 0) << what;
      EXPECT_EQ(run.length_ms, plain.length_ms) << what;
      EXPECT_FALSE(plain_audio.empty()) << what;
      EXPECT_EQ(LastAudio(), plain_audio) << what;
      EXPECT_TRUE(run.Logged("using stream_filter module \"qel\"")) << what;
      ExpectNoKeyLogged(run);
    }
  }
}

// A start past the beginning plays what the plain file plays from there.
TEST_F(VlcModule, StartsWhereThePlainFileStarts) {
  WebServer server(folder_.path().string());
  ASSERT_TRUE(server.started()) << "nginx did not start";
  Serve("clip.avi");
  for (const Transport& transport : kTransports) {
    const WebServer* web = transport.over_http ? &server : nullptr;
    Play(Address("clip.avi", web));
    const std::size_t whole = LastAudio().size();
    Play(Address("clip.avi", web), {":start-time=1.2"});
    const std::vector<std::uint8_t> plain_audio = LastAudio();
    const VlcRun run = Play(Address("clip.avi.qel", web), {":start-time=1.2"});
    EXPECT_TRUE(run.ended) << transport.name;
    EXPECT_LT(plain_audio.size(), whole) << transport.name;
    EXPECT_EQ(LastAudio(), plain_audio) << transport.name;
  }
}

// A seek over HTTP asks the server for the chunk that holds it and what
// follows: each range request starts at a chunk, and the file is not read
// from its start to get there.
TEST_F(VlcModule, ASeekOverHttpIsARangeRequestFromTheChunkThatHoldsIt) {
  Serve("long-mjpeg.avi");
  WebServer server(folder_.path().string());
  ASSERT_TRUE(server.started()) << "nginx did not start";
  const VlcRun run =
      Play(server.Url("long-mjpeg.avi.qel"), {":start-time=20", ":stop-time=21",
                                              // VLC's read-ahead kept small, so that the seek goes past it
                                              ":prefetch-buffer-size=256", ":prefetch-read-size=65536"});
  EXPECT_TRUE(run.finished());
  EXPECT_TRUE(run.ended);
  // VLC opens the stream twice, each time reading the header, the last
  // chunk (the length's proof), the AVI index and the first chunks, which its
  // read-ahead may fetch in several requests; the seek then asks for the
  // chunk that holds its place and reads on from there.
  const std::uint64_t last_chunk = qel::ChunkCount(std::filesystem::file_size(MediaPath("long-mjpeg.avi"))) - 1;
  ASSERT_TRUE(server.WaitUntilNoneOpen()) << "a request is still open";
  const auto requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  std::string asked;
  for (const auto& request : requests) {
    asked += request.range + " ";
    ASSERT_TRUE(request.range.starts_with("bytes=") && request.range.ends_with("-")) << request.range;
    const std::uint64_t start = std::stoull(request.range.substr(6));
    const bool at_a_chunk = start >= qel::kHeaderSize && (start - qel::kHeaderSize) % qel::kSealedChunkSize == 0;
    EXPECT_TRUE(start == 0 || at_a_chunk) << request.range;
  }
  const std::string seek = requests.back().range;
  const std::uint64_t seek_start = std::stoull(seek.substr(6));
  EXPECT_GT(seek_start, qel::SealedChunkOffset(qel::kHeaderSize, 1)) << asked;
  EXPECT_LT(seek_start, qel::SealedChunkOffset(qel::kHeaderSize, last_chunk)) << asked;
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.range == seek; }), 1)
      << "one range request for the seek; asked: " << asked;
}

// Without VLC's dialogs, as with cvlc -I dummy, what went wrong is in the log.
TEST_F(VlcModule, TellsWhatKeepsAFileFromPlaying) {
  struct Case {
    const char* name;
    void (*prepare)(const std::string& key_file, const std::string& qel);
    std::string text;
  };
  const Case cases[] = {
      {"wrong key in QEL_KEY_FILE",
       [](const std::string& key_file, const std::string&) { WriteKey(key_file, kWrongKey); },
       DescribeStatus(QEL_E_WRONG_KEY)},
      {"no key at all", [](const std::string&, const std::string&) { ::unsetenv("QEL_KEY_FILE"); },
       "No key: store one with \"qel key add\", or name a key file in QEL_KEY_FILE."},
      {"stored keys that do not fit",
       [](const std::string&, const std::string&) {
         ::unsetenv("QEL_KEY_FILE");
         EXPECT_EQ(KeyStoreForThisUser()->Add("other", kWrongKey), "");
       },
       "No stored key opens this file: store its key with \"qel key add\"."},
      {"a damaged chunk",
       [](const std::string&, const std::string& qel) {  // one in the middle: the last is read on opening
         std::fstream file(qel, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(static_cast<std::streamoff>(qel::SealedChunkOffset(qel::kHeaderSize, 3) + 100));
         file.put('\x55');
       },
       DescribeStatus(QEL_E_CORRUPT)},
  };
  for (const Case& c : cases) {
    UseTheKeyFile();
    const std::string qel = Protect("clip-mjpeg.avi");
    c.prepare(key_file_, qel);
    const VlcRun run = Play("file://" + qel);
    EXPECT_TRUE(run.finished()) << c.name;
    EXPECT_TRUE(run.Logged(c.text)) << c.name;
    ExpectNoKeyLogged(run);
    std::filesystem::remove(qel);
  }
}

// A stored key opens the file with no key file named.
TEST_F(VlcModule, OpensWithAStoredKey) {
  ::unsetenv("QEL_KEY_FILE");
  ASSERT_EQ(KeyStoreForThisUser()->Add("other", kWrongKey), "");
  ASSERT_EQ(KeyStoreForThisUser()->Add("music", kKey), "");
  const VlcRun run = Play("file://" + Protect("clip.mp3"));
  EXPECT_TRUE(run.ended);
  EXPECT_GT(run.length_ms, 0);
}

// When no known key opens the file, VLC's login dialog asks for it; a wrong
// one is told in VLC's error dialog and asked again, a cancel ends it.
TEST_F(VlcModule, AsksForTheKeyInVlcsLoginDialog) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    int logins;
    bool told_wrong;
    bool ended;
  };
  const Case cases[] = {
      {"the right key", {kKey}, 1, false, true},
      {"a wrong key, then the right one", {kWrongKey, kKey}, 2, true, true},
      {"cancelled", {}, 1, false, false},
  };
  WriteKey(key_file_, kWrongKey);
  const std::string qel = Protect("clip.mp3");
  for (const Case& c : cases) {
    const VlcRun run = PlayWithVlc(
        {.mrl = "file://" + qel, .audio_file = folder_ / "audio", .with_dialogs = true, .login_answers = c.answers});
    EXPECT_EQ(run.login_dialogs, c.logins) << c.name;
    EXPECT_EQ(run.Shown(DescribeStatus(QEL_E_WRONG_KEY)), c.told_wrong) << c.name;
    EXPECT_EQ(run.ended && run.length_ms > 0, c.ended) << c.name;
    ExpectNoKeyLogged(run);
  }
}

}  // namespace
}  // namespace qel_test
