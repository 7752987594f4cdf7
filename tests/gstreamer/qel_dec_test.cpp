// qeldec as a desktop player meets it: playbin given the address of a .qel,
// on this machine (file://) or on a web server (http://), plays it as it
// plays the plain file.
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/key_store.h"
#include "com/status_text.h"
#include "component/qel_format.h"
#include "contracts/zr_crypto_status.h"
#include "tests/gstreamer/plugin_fixture.h"
#include "tests/support/web_server.h"

namespace qel_test {
namespace {

// The first element of `bin` or its bins made by `factory`, with a reference.
GstElement* FindByFactory(GstElement* bin, const char* factory) {
  GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  GstElement* found = nullptr;
  while (!found && gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* made_by = gst_element_get_factory(element);
    if (made_by && g_str_equal(GST_OBJECT_NAME(made_by), factory)) found = GST_ELEMENT(gst_object_ref(element));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(elements);
  return found;
}

gint64 Duration(GstElement* pipeline) {
  gint64 duration = -1;
  gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration);
  return duration;
}

class QelDec : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    ::setenv("QEL_KEY_FILE", key_file_.c_str(), 1);
  }
  std::string FileUri(const std::string& path) {
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    std::string text = uri;
    g_free(uri);
    return text;
  }
  // The fixture and its protected form side by side in the test's folder.
  void Serve(const std::string& media) {
    std::filesystem::copy_file(MediaPath(media), folder_ / media);
    Protect(media);
  }
};

// Played to the end like the plain file, with its duration; from a local
// file the demuxer reads where it likes, as from filesrc.
TEST_F(QelDec, PlaysFromAFileAndFromAWebServerAsThePlainFile) {
  WebServer server(folder_.path().string());
  ASSERT_TRUE(server.started()) << "nginx did not start";
  for (const char* media : {"clip.mp3", "clip.mpg", "clip.avi"}) {
    Serve(media);
    for (const bool over_http : {false, true}) {
      const auto uri = [&](const std::string& name) { return over_http ? server.Url(name) : FileUri(folder_ / name); };
      const std::string what = uri(std::string(media) + ".qel");
      GstElement* plain = QuietPlaybin(uri(media));
      ASSERT_TRUE(Preroll(plain)) << what;
      GstElement* protected_media = QuietPlaybin(uri(std::string(media) + ".qel"));
      ASSERT_TRUE(Preroll(protected_media)) << what;
      // Pushed, a program stream's duration is estimated from the bytes seen
      // so far, which differ with the sizes of the blocks pushed.
      const double tolerance = over_http ? 0.05 * static_cast<double>(Duration(plain)) : 0;
      EXPECT_NEAR(Duration(protected_media), Duration(plain), tolerance) << what;
      if (!over_http && std::string(media) == "clip.avi") {
        GstElement* decryptor = FindByFactory(protected_media, "qeldec");
        ASSERT_NE(decryptor, nullptr);
        GstPad* pad = gst_element_get_static_pad(decryptor, "src");
        EXPECT_EQ(GST_PAD_MODE(pad), GST_PAD_MODE_PULL) << what;
        gst_object_unref(pad);
        gst_object_unref(decryptor);
      }
      const Ending ending = PlayToEnd(protected_media);
      EXPECT_TRUE(ending.end_of_stream) << what << ": " << ending.text;
      gst_element_set_state(plain, GST_STATE_NULL);
      gst_object_unref(plain);
      gst_object_unref(protected_media);
    }
  }
}

// A seek over HTTP asks the server for the chunk that holds it and what
// follows, not the file from its start; the server sees no key.
TEST_F(QelDec, ASeekOverHttpIsARangeRequestFromTheChunkThatHoldsIt) {
  Serve("long-mjpeg.avi");
  WebServer server(folder_.path().string());
  ASSERT_TRUE(server.started()) << "nginx did not start";
  std::atomic<int> frames{0};
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  g_object_set(playbin, "uri", server.Url("long-mjpeg.avi.qel").c_str(), "video-sink", CountingSink(frames), nullptr);
  ASSERT_TRUE(Preroll(playbin));
  // Where the demuxer asked the decryptor to go: the starts of its new
  // segments (avidemux goes to its index and back).
  GstElement* decryptor = FindByFactory(playbin, "qeldec");
  ASSERT_NE(decryptor, nullptr);
  GstPad* plain_pad = gst_element_get_static_pad(decryptor, "src");
  struct Segments {
    std::mutex lock;
    std::vector<guint64> starts;
  } segments;
  gst_pad_add_probe(
      plain_pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
          const GstSegment* segment = nullptr;
          gst_event_parse_segment(event, &segment);
          auto* seen = static_cast<Segments*>(data);
          std::lock_guard hold(seen->lock);
          seen->starts.push_back(segment->start);
        }
        return GST_PAD_PROBE_OK;
      },
      &segments, nullptr);
  // First near the end, so that what upstream pushed and the reader keeps
  // lie there; then back, well before all of it.
  const auto seek_to = [&](gint64 position) {
    return gst_element_seek_simple(playbin, GST_FORMAT_TIME,
                                   static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), position);
  };
  ASSERT_TRUE(seek_to(Duration(playbin) * 7 / 8));
  ASSERT_TRUE(Preroll(playbin));
  const std::size_t opened_with = server.Requests().size();
  {
    std::lock_guard hold(segments.lock);
    segments.starts.clear();
  }
  ASSERT_TRUE(seek_to(Duration(playbin) / 4));
  ASSERT_TRUE(Preroll(playbin));
  gst_object_unref(plain_pad);
  gst_object_unref(decryptor);
  // The server logs a request as it ends: the target's, at the end of the stream.
  EXPECT_TRUE(PlayToEnd(playbin).end_of_stream);
  const auto requests = server.Requests();
  std::vector<std::string> asked, segment_chunks;
  for (std::size_t i = opened_with; i < requests.size(); ++i) asked.push_back(requests[i].range);
  {
    std::lock_guard hold(segments.lock);
    ASSERT_FALSE(segments.starts.empty());
    const auto size = std::filesystem::file_size(folder_ / "long-mjpeg.avi");
    EXPECT_GT(segments.starts.back(), size / 8) << "not the target";
    EXPECT_LT(segments.starts.back(), size / 2) << "not the target";
    for (const guint64 start : segments.starts) {
      const guint64 chunk = start / qel::kChunkSize;
      segment_chunks.push_back("bytes=" + std::to_string(qel::kHeaderSize + chunk * qel::kSealedChunkSize) + "-");
    }
  }
  // A segment in chunks the reader keeps (avidemux's index, read as it
  // opened) needs no request; the target's does.
  ASSERT_FALSE(asked.empty()) << "no range request for the target";
  EXPECT_EQ(asked.back(), segment_chunks.back()) << "the target's request starts at the chunk that holds it";
  for (const std::string& range : asked) {
    EXPECT_NE(std::find(segment_chunks.begin(), segment_chunks.end(), range), segment_chunks.end())
        << range << " starts at no segment's chunk";
  }
  for (const auto& request : server.Requests()) {
    EXPECT_EQ(request.line.find(kKey), std::string::npos);
    EXPECT_NE(request.line.find("/long-mjpeg.avi.qel "), std::string::npos) << request.line;
  }
  gst_object_unref(playbin);
}

// What the discoverer tells of a file: its duration, and each audio and
// video stream's type and tags, sorted (streams are found in any order).
struct Discovered {
  GstClockTime duration = GST_CLOCK_TIME_NONE;
  std::vector<std::string> streams;
};

std::string StreamText(GstDiscovererStreamInfo* stream) {
  GstCaps* caps = gst_discoverer_stream_info_get_caps(stream);
  gchar* caps_text = caps ? gst_caps_to_string(caps) : g_strdup("");
  const GstTagList* tags = gst_discoverer_stream_info_get_tags(stream);
  gchar* tags_text = tags ? gst_tag_list_to_string(tags) : g_strdup("");
  std::string text = std::string(caps_text) + " " + tags_text;
  g_free(tags_text);
  g_free(caps_text);
  if (caps) gst_caps_unref(caps);
  return text;
}

Discovered Discover(const std::string& uri) {
  GError* error = nullptr;
  GstDiscoverer* discoverer = gst_discoverer_new(30 * GST_SECOND, &error);
  EXPECT_EQ(error, nullptr);
  GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri.c_str(), &error);
  Discovered found;
  EXPECT_EQ(error, nullptr) << uri << ": " << error->message;
  if (info && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
    found.duration = gst_discoverer_info_get_duration(info);
    for (GList* streams : {gst_discoverer_info_get_audio_streams(info), gst_discoverer_info_get_video_streams(info)}) {
      for (GList* s = streams; s; s = s->next) found.streams.push_back(StreamText(GST_DISCOVERER_STREAM_INFO(s->data)));
      gst_discoverer_stream_info_list_free(streams);
    }
    std::sort(found.streams.begin(), found.streams.end());
  }
  if (info) g_object_unref(info);
  g_clear_error(&error);
  g_object_unref(discoverer);
  return found;
}

// GStreamer's other sources (giosrc reads smb://, sftp://) and its
// discoverer meet the plain file behind the decryptor: the same duration
// and tags, and a seek to the middle plays on to the end.
TEST_F(QelDec, GiosrcAndTheDiscovererSeeThePlainFile) {
  for (const char* media : {"clip.mp3", "clip.mpg", "clip.avi"}) {
    Serve(media);
    const std::string plain = FileUri(folder_ / media);
    const std::string protected_media = FileUri(folder_ / (std::string(media) + ".qel"));
    const Discovered want = Discover(plain);
    const Discovered got = Discover(protected_media);
    ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(want.duration)) << media;
    ASSERT_FALSE(want.streams.empty()) << media;
    EXPECT_EQ(got.duration, want.duration) << media;
    EXPECT_EQ(got.streams, want.streams) << media;

    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        ("giosrc location=\"" + protected_media + "\" ! decodebin ! fakesink sync=false").c_str(), &error);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_TRUE(Preroll(pipeline)) << media;
    EXPECT_TRUE(
        gst_element_seek_simple(pipeline, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, static_cast<gint64>(want.duration / 2)))
        << media;
    const Ending ending = PlayToEnd(pipeline);
    EXPECT_TRUE(ending.end_of_stream) << media << ": " << ending.text;
    gst_object_unref(pipeline);
  }
}

struct KeyCase {
  const char* name;
  const char* property_key;     // in the file the element's property names; null: no property
  const char* environment_key;  // in the file QEL_KEY_FILE names; null: unset
  std::vector<const char*> stored;
  bool damage_a_chunk;
  int code;         // 0: plays to its end
  HRESULT status;   // whose text the message carries; S_OK: a text of its own
  int derivations;  // one per key tried: the order shows in the count
};

class QelDecKeys : public QelDec, public ::testing::WithParamInterface<KeyCase> {};

// The element's own key file is tried first, then the environment's, then
// the stored keys; every failure is qelsrc's named error.
TEST_P(QelDecKeys, ComeFromThePropertyThenTheEnvironmentThenTheStore) {
  const KeyCase& c = GetParam();
  const std::string qel = Protect("clip.avi");
  if (c.damage_a_chunk) {
    std::vector<std::uint8_t> bytes = ReadFile(qel);
    bytes[qel::kHeaderSize + 10] ^= 0x01;
    WriteFile(qel, bytes);
  }
  ::unsetenv("QEL_KEY_FILE");
  if (c.environment_key) {
    WriteText(folder_ / "environment-key", std::string(c.environment_key) + "\n");
    ::setenv("QEL_KEY_FILE", (folder_ / "environment-key").c_str(), 1);
  }
  std::string decryptor = "qeldec";
  if (c.property_key) {
    WriteText(folder_ / "property-key", std::string(c.property_key) + "\n");
    decryptor += " key-file=\"" + folder_ / "property-key" + "\"";
  }
  const std::unique_ptr<KeyStore> store = KeyStoreForThisUser();
  for (std::size_t i = 0; i < c.stored.size(); ++i)
    ASSERT_EQ(store->Add("key-" + std::to_string(i + 1), c.stored[i]), "");
  DerivationCount derived("qeldec");
  const Ending ending = PlayDescription("filesrc location=\"" + qel + "\" ! " + decryptor + " ! decodebin ! fakesink");
  EXPECT_EQ(derived.count(), c.derivations);
  if (c.code == 0) {
    EXPECT_TRUE(ending.end_of_stream) << ending.text;
    return;
  }
  EXPECT_EQ(ending.domain, GST_STREAM_ERROR) << ending.text;
  EXPECT_EQ(ending.code, c.code) << ending.text;
  if (c.status != S_OK) {
    EXPECT_EQ(ending.text, DescribeStatus(c.status));
  }
  if (c.damage_a_chunk) {
    EXPECT_NE(ending.debug.find("chunk 0 (bytes 0\u201365535) failed authentication"), std::string::npos)
        << ending.debug;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QelDecKeys,
    ::testing::Values(KeyCase{"property_over_environment", kKey, "wrong", {}, false, 0, S_OK, 1},
                      KeyCase{"environment_alone", nullptr, kKey, {}, false, 0, S_OK, 1},
                      KeyCase{"wrong_property_key_then_the_environments", "wrong", kKey, {}, false, 0, S_OK, 2},
                      KeyCase{"named_key_before_the_stored", kKey, nullptr, {"stored"}, false, 0, S_OK, 1},
                      KeyCase{"stored_key_after_wrong_named_ones", "wrong", "wrong too", {kKey}, false, 0, S_OK, 3},
                      KeyCase{
                          "both_wrong", "wrong", "wrong too", {}, false, GST_STREAM_ERROR_DECRYPT, QEL_E_WRONG_KEY, 2},
                      KeyCase{"no_key_file", nullptr, nullptr, {}, false, GST_STREAM_ERROR_DECRYPT_NOKEY, S_OK, 0},
                      KeyCase{"damaged_chunk", kKey, nullptr, {}, true, GST_STREAM_ERROR_DECRYPT, QEL_E_CORRUPT, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct StoredKeysCase {
  const char* name;
  std::vector<const char*> stored;  // in the order of their labels
  int code;                         // 0: plays to its end
  int derivations;
};

class QelDecStoredKeys : public QelDec, public ::testing::WithParamInterface<StoredKeysCase> {};

// A desktop player names no key file: each stored key is tried in turn,
// one key derivation each, until one opens the file.
TEST_P(QelDecStoredKeys, AreTriedInTurnWhenNoKeyFileIsNamed) {
  const StoredKeysCase& c = GetParam();
  ::unsetenv("QEL_KEY_FILE");
  const std::unique_ptr<KeyStore> store = KeyStoreForThisUser();
  ASSERT_EQ(store->Where(), config_ + "/qel/keys");
  for (std::size_t i = 0; i < c.stored.size(); ++i)
    ASSERT_EQ(store->Add("key-" + std::to_string(i + 1), c.stored[i]), "");
  GstElement* playbin = QuietPlaybin(FileUri(Protect("clip.avi")));
  DerivationCount derived("qeldec");
  const Ending ending = PlayToEnd(playbin);
  gst_object_unref(playbin);
  EXPECT_EQ(derived.count(), c.derivations);
  if (c.code == 0) {
    EXPECT_TRUE(ending.end_of_stream) << ending.text;
    return;
  }
  EXPECT_EQ(ending.domain, GST_STREAM_ERROR) << ending.text;
  EXPECT_EQ(ending.code, c.code) << ending.text;
  EXPECT_NE(ending.text.find("qel key add"), std::string::npos) << ending.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, QelDecStoredKeys,
                         ::testing::Values(StoredKeysCase{"the_one_key", {kKey}, 0, 1},
                                           StoredKeysCase{"after_two_others", {"another", "a third", kKey}, 0, 3},
                                           StoredKeysCase{
                                               "none_fits", {"another", "a third"}, GST_STREAM_ERROR_DECRYPT_NOKEY, 2},
                                           StoredKeysCase{"none_stored", {}, GST_STREAM_ERROR_DECRYPT_NOKEY, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel_test
