// qeldec as a desktop player meets it: playbin given the address of a .qel,
// on this machine (file://) or on a web server (http://), plays it as it
// plays the plain file.
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

// Whether each of `some` is one of `all`, in the same order.
bool InOrderWithin(const std::vector<std::string>& some, const std::vector<std::string>& all) {
  auto next = all.begin();
  for (const auto& item : some) {
    next = std::find(next, all.end(), item);
    if (next == all.end()) return false;
    ++next;
  }
  return true;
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
// A stream whose length upstream does not know (a server that sends none,
// here a socket) cannot be checked, and the error says why.
TEST_F(QelDec, AStreamWithoutALengthIsRefusedSayingSo) {
  const std::vector<std::uint8_t> bytes = ReadFile(Protect("clip.avi"));
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  std::thread writer([&] {
    for (std::size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = ::send(ends[1], bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // the reader has gone
      sent += static_cast<std::size_t>(n);
    }
    ::close(ends[1]);
  });
  const Ending ending =
      PlayDescription("fdsrc fd=" + std::to_string(ends[0]) + " ! application/x-qel ! qeldec ! decodebin ! fakesink");
  ::close(ends[0]);
  writer.join();
  EXPECT_FALSE(ending.end_of_stream);
  EXPECT_EQ(ending.text, "The server (or the element before qeldec) does not give the file's length.");
}

TEST_F(QelDec, ASeekOverHttpIsARangeRequestFromTheChunkThatHoldsIt) {
  Serve("long-mjpeg.avi");
  // Slow enough that upstream has not pushed the seeks' targets already,
  // as a fast server on this machine does at times: those need no request.
  WebServer server(folder_.path().string(), WebServer::Ranges::kTaken, 1024);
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
  // lie there; then back to the middle, well before all of it.
  const auto seek_to = [&](gint64 position) {
    return gst_element_seek_simple(playbin, GST_FORMAT_TIME,
                                   static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), position);
  };
  ASSERT_TRUE(seek_to(Duration(playbin) * 7 / 8));
  ASSERT_TRUE(Preroll(playbin));
  {
    std::lock_guard hold(segments.lock);
    segments.starts.clear();
  }
  const long long asked_before_the_seek = server.Mark();
  ASSERT_TRUE(seek_to(Duration(playbin) / 2));
  ASSERT_TRUE(Preroll(playbin));
  const long long asked_after_the_seek = server.Mark();
  std::vector<std::string> expected;
  {
    std::lock_guard hold(segments.lock);
    ASSERT_FALSE(segments.starts.empty());
    const auto size = std::filesystem::file_size(folder_ / "long-mjpeg.avi");
    EXPECT_GT(segments.starts.back(), size / 4) << "not the target";
    EXPECT_LT(segments.starts.back(), size * 3 / 4) << "not the target";
    for (const guint64 start : segments.starts) {
      const guint64 chunk = start / qel::kChunkSize;
      expected.push_back("bytes=" + std::to_string(qel::kHeaderSize + chunk * qel::kSealedChunkSize) + "-");
    }
  }
  gst_object_unref(plain_pad);
  gst_object_unref(decryptor);
  EXPECT_TRUE(PlayToEnd(playbin).end_of_stream);
  EXPECT_LT(frames.load(), 450) << "the first half was played";  // of 750
  // The server logs a request once it has ended: the last one ended with the
  // play, which closed its connection.
  ASSERT_TRUE(server.WaitUntilNoneOpen()) << "a request is still open";
  std::vector<std::string> asked, asked_while_playing_on;
  std::string log = "marks " + std::to_string(asked_before_the_seek) + ", " + std::to_string(asked_after_the_seek);
  for (const auto& request : server.Requests()) {
    log += "; " + std::to_string(request.connection) + " " + request.range;
    if (request.connection > asked_before_the_seek && request.connection < asked_after_the_seek)
      asked.push_back(request.range);
    if (request.connection > asked_after_the_seek) asked_while_playing_on.push_back(request.range);
    EXPECT_EQ(request.line.find(kKey), std::string::npos);
    EXPECT_NE(request.line.find("/long-mjpeg.avi.qel "), std::string::npos) << request.line;
  }
  // A segment in chunks the reader keeps (avidemux's index, read as it
  // opened) needs no request; the target's does.
  EXPECT_TRUE(InOrderWithin(asked, expected)) << "one range request per segment, from the chunk that holds its start";
  ASSERT_FALSE(asked.empty()) << "no range request for the target: " << log;
  EXPECT_EQ(asked.back(), expected.back()) << "the target's request starts at the chunk that holds it";
  // Playing on reads on from the seek's request: no byte the reader and its
  // helper still need was let go.
  EXPECT_TRUE(asked_while_playing_on.empty()) << asked_while_playing_on.front();
  gst_object_unref(playbin);
}

// What the video sink was handed, decoded: frames and a checksum of them.
struct Frames {
  int count = 0;
  std::uint64_t checksum = 1469598103934665603ull;  // FNV-1a over every byte
  bool operator==(const Frames&) const = default;
};

struct Decoded {
  std::mutex lock;
  Frames frames;
};

GstElement* ChecksumSink(Decoded& decoded) {
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(sink, "sync", FALSE, "signal-handoffs", TRUE, nullptr);
  g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
                     auto* seen = static_cast<Decoded*>(data);
                     GstMapInfo map;
                     if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
                     std::lock_guard hold(seen->lock);
                     Frames& frames = seen->frames;
                     ++frames.count;
                     for (gsize i = 0; i < map.size; ++i)
                       frames.checksum = (frames.checksum ^ map.data[i]) * 1099511628211ull;
                     gst_buffer_unmap(buffer, &map);
                   }),
                   &decoded);
  return sink;
}

GstElement* ChecksumPlaybin(const std::string& uri, Decoded& decoded) {
  GstElement* playbin = QuietPlaybin(uri);
  g_object_set(playbin, "video-sink", ChecksumSink(decoded), nullptr);
  return playbin;
}

// What playbin shows of `uri`, played to its end (`ending`).
Frames PlayedFrames(const std::string& uri, Ending& ending) {
  Decoded decoded;
  GstElement* playbin = ChecksumPlaybin(uri, decoded);
  ending = PlayToEnd(playbin);
  gst_object_unref(playbin);
  return decoded.frames;
}

class QelDecWithoutRanges : public QelDec {
 protected:
  void SetUp() override {
    QelDec::SetUp();
    Serve(kMedia);
    protected_ = ReadFile(folder_ / (std::string(kMedia) + ".qel"));
    ASSERT_GT(protected_.size(), std::size_t{4} << 20) << "larger than what the decryptor keeps";
  }
  void PlayFromServerWithoutRanges(WebServer::Ranges ranges);
  static constexpr const char* kMedia = "long-mjpeg.avi";
  std::vector<std::uint8_t> protected_;
};

struct NoRangeCase {
  const char* name;
  void (*change)(std::vector<std::uint8_t>& file);
  HRESULT status;  // S_OK: plays to its end as the plain file
};

// From a server that answers each range request with the whole file,
// saying so or not, the protected file plays from its start as the plain
// file does, and asks for no range; one whose end is gone or whose final
// chunk is damaged ends in the error that says so, never in a clean end.
TEST_F(QelDecWithoutRanges, PlaysFromTheStartAsThePlainFileOrEndsInTheFault) {
  for (const auto ranges : {WebServer::Ranges::kRefused, WebServer::Ranges::kIgnored}) {
    SCOPED_TRACE(ranges == WebServer::Ranges::kRefused ? "refused, saying so" : "ignored");
    PlayFromServerWithoutRanges(ranges);
  }
}

void QelDecWithoutRanges::PlayFromServerWithoutRanges(WebServer::Ranges ranges) {
  const NoRangeCase cases[] = {
      {"intact", [](std::vector<std::uint8_t>&) {}, S_OK},
      {"cut-short", [](std::vector<std::uint8_t>& file) { file.resize(file.size() - 1000); }, QEL_E_TRUNCATED},
      {"final-chunk-damaged", [](std::vector<std::uint8_t>& file) { file[file.size() - qel::kTagSize - 1] ^= 1; },
       QEL_E_CORRUPT},
  };
  WebServer server(folder_.path().string(), ranges);
  ASSERT_TRUE(server.started()) << "nginx did not start";
  Ending plain_ending;
  const Frames plain = PlayedFrames(server.Url(kMedia), plain_ending);
  ASSERT_TRUE(plain_ending.end_of_stream) << plain_ending.text;
  ASSERT_GT(plain.count, 0);
  for (const NoRangeCase& c : cases) {
    std::vector<std::uint8_t> file = protected_;
    c.change(file);
    const std::string name = std::string(c.name) + ".avi.qel";
    WriteFile(folder_ / name, file);
    Ending ending;
    const Frames played = PlayedFrames(server.Url(name), ending);
    if (c.status == S_OK) {
      EXPECT_TRUE(ending.end_of_stream) << c.name << ": " << ending.text;
      EXPECT_EQ(played.count, plain.count) << c.name;
      EXPECT_EQ(played.checksum, plain.checksum) << c.name;
    } else {
      EXPECT_FALSE(ending.end_of_stream) << c.name;
      EXPECT_EQ(ending.text, DescribeStatus(c.status)) << c.name;
    }
  }
  ASSERT_TRUE(server.WaitUntilNoneOpen()) << "a request is still open";
  for (const auto& request : server.Requests()) EXPECT_EQ(request.range, "-") << request.line;
}

// A stream that can only go on plays as it comes: frames are shown before
// the final chunk has come, and the end is checked when it comes, a damaged
// one ending the play in the error that says so.
TEST_F(QelDecWithoutRanges, ShowsFramesBeforeTheFinalChunkHasCome) {
  const struct {
    const char* name;
    bool damaged;
  } cases[] = {{"intact", false}, {"final chunk damaged", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> file = protected_;
    if (c.damaged) file[file.size() - qel::kTagSize - 1] ^= 1;
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=source stream-type=stream format=bytes caps=application/x-qel ! qeldec ! decodebin ! "
        "fakesink name=sink sync=false signal-handoffs=true",
        nullptr);
    ASSERT_NE(pipeline, nullptr);
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    g_object_set(source, "size", static_cast<gint64>(file.size()), nullptr);
    std::atomic<int> frames{0};
    g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer count) {
                       ++*static_cast<std::atomic<int>*>(count);
                     }),
                     &frames);
    const auto push = [&](std::size_t from, std::size_t to) {
      GstBuffer* buffer = gst_buffer_new_memdup(file.data() + from, to - from);
      GstFlowReturn flow = GST_FLOW_OK;
      g_signal_emit_by_name(source, "push-buffer", buffer, &flow);
      gst_buffer_unref(buffer);
    };
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const std::size_t withheld = file.size() - qel::kSealedChunkSize;
    push(0, withheld);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (frames.load() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(frames.load(), 0) << "no frame before the final chunk came";
    push(withheld, file.size());
    GstFlowReturn flow = GST_FLOW_OK;
    g_signal_emit_by_name(source, "end-of-stream", &flow);
    const Ending ending = PlayToEnd(pipeline);
    if (c.damaged) {
      EXPECT_FALSE(ending.end_of_stream);
      EXPECT_EQ(ending.text, DescribeStatus(QEL_E_CORRUPT));
    } else {
      EXPECT_TRUE(ending.end_of_stream) << ending.text;
    }
    gst_object_unref(sink);
    gst_object_unref(source);
    gst_object_unref(pipeline);
  }
}

// There a seek is refused before anything is flushed, and the stream plays
// on from where it stood to its end, all of it; what is known of the
// stream, its length, is told. (avidemux fails a time seek refused
// upstream of it, as it does for the plain file from this server.)
TEST_F(QelDecWithoutRanges, RefusesASeekAndPlaysOn) {
  WebServer server(folder_.path().string(), WebServer::Ranges::kRefused);
  ASSERT_TRUE(server.started()) << "nginx did not start";
  Decoded decoded;
  GstElement* playbin = ChecksumPlaybin(server.Url(std::string(kMedia) + ".qel"), decoded);
  ASSERT_TRUE(Preroll(playbin));
  GstElement* decryptor = FindByFactory(playbin, "qeldec");
  ASSERT_NE(decryptor, nullptr);
  GstPad* plain_pad = gst_element_get_static_pad(decryptor, "src");
  gint64 length = -1;
  EXPECT_TRUE(gst_pad_query_duration(plain_pad, GST_FORMAT_BYTES, &length));
  EXPECT_EQ(length, static_cast<gint64>(std::filesystem::file_size(folder_ / kMedia)));
  GstQuery* seeking = gst_query_new_seeking(GST_FORMAT_BYTES);
  gboolean seekable = TRUE;
  if (gst_pad_query(plain_pad, seeking)) gst_query_parse_seeking(seeking, nullptr, &seekable, nullptr, nullptr);
  gst_query_unref(seeking);
  EXPECT_FALSE(seekable);
  EXPECT_FALSE(
      gst_pad_send_event(plain_pad, gst_event_new_seek(1.0, GST_FORMAT_BYTES, GST_SEEK_FLAG_FLUSH, GST_SEEK_TYPE_SET,
                                                       length / 2, GST_SEEK_TYPE_NONE, -1)));
  gst_object_unref(plain_pad);
  gst_object_unref(decryptor);
  const Ending ending = PlayToEnd(playbin);
  gst_object_unref(playbin);
  EXPECT_TRUE(ending.end_of_stream) << ending.text;
  Ending plain_ending;
  EXPECT_EQ(decoded.frames, PlayedFrames(server.Url(kMedia), plain_ending));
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

enum class Damage { kNone, kChunk, kHeader };

struct KeyCase {
  const char* name;
  const char* property_key;     // in the file the element's property names; null: no property
  const char* environment_key;  // in the file QEL_KEY_FILE names; null: unset
  std::vector<const char*> stored;
  Damage damage;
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
  if (c.damage != Damage::kNone) {
    std::vector<std::uint8_t> bytes = ReadFile(qel);
    bytes[c.damage == Damage::kChunk ? qel::kHeaderSize + 10 : qel::kHeaderSize - 1] ^= 0x01;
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
  if (c.damage == Damage::kChunk) {
    EXPECT_NE(ending.debug.find("chunk 0 (bytes 0\u201365535) failed authentication"), std::string::npos)
        << ending.debug;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QelDecKeys,
    ::testing::Values(
        KeyCase{"property_over_environment", kKey, "wrong", {}, Damage::kNone, 0, S_OK, 1},
        KeyCase{"environment_alone", nullptr, kKey, {}, Damage::kNone, 0, S_OK, 1},
        KeyCase{"wrong_property_key_then_the_environments", "wrong", kKey, {}, Damage::kNone, 0, S_OK, 2},
        KeyCase{"named_key_before_the_stored", kKey, nullptr, {"stored"}, Damage::kNone, 0, S_OK, 1},
        KeyCase{"stored_key_after_wrong_named_ones", "wrong", "wrong too", {kKey}, Damage::kNone, 0, S_OK, 3},
        KeyCase{"both_wrong", "wrong", "wrong too", {}, Damage::kNone, GST_STREAM_ERROR_DECRYPT, QEL_E_WRONG_KEY, 2},
        KeyCase{"no_key_file", nullptr, nullptr, {}, Damage::kNone, GST_STREAM_ERROR_DECRYPT_NOKEY, S_OK, 0},
        KeyCase{"damaged_chunk", kKey, nullptr, {}, Damage::kChunk, GST_STREAM_ERROR_DECRYPT, QEL_E_CORRUPT, 1},
        // The named key's failure tells more than that no stored key opens it.
        KeyCase{"damaged_header_with_other_keys_stored",
                nullptr,
                kKey,
                {"another"},
                Damage::kHeader,
                GST_STREAM_ERROR_DECRYPT,
                QEL_E_WRONG_KEY,
                2}),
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
