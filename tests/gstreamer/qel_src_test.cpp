// qelsrc as any GStreamer application meets it: by URI in playbin and by
// name in a pipeline description.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "com/status_text.h"
#include "component/qel_format.h"
#include "contracts/zr_crypto_status.h"
#include "gstreamer/pin_src.h"
#include "tests/gstreamer/plugin_fixture.h"
#include "tests/support/test_sinks.h"

namespace qel_test {
namespace {

class QelSrc : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    qel_ = Protect("clip.avi");
  }

  std::string qel_;
};

TEST_F(QelSrc, PlaybinPlaysAQelUriWithTheKeyFileFromTheEnvironmentAndSeeks) {
  ::setenv("QEL_KEY_FILE", key_file_.c_str(), 1);
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  ASSERT_NE(playbin, nullptr);
  const std::string uri = "qel://" + qel_;
  g_object_set(playbin, "uri", uri.c_str(), "video-sink", gst_element_factory_make("fakesink", nullptr), "audio-sink",
               gst_element_factory_make("fakesink", nullptr), nullptr);
  gst_element_set_state(playbin, GST_STATE_PAUSED);
  ASSERT_EQ(gst_element_get_state(playbin, nullptr, nullptr, 120 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);

  // The demuxer reads the index where it likes, as it does from filesrc.
  GstElement* source = nullptr;
  g_object_get(playbin, "source", &source, nullptr);
  ASSERT_NE(source, nullptr);
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(source), "GstQelSrc");
  GstPad* pad = gst_element_get_static_pad(source, "src");
  EXPECT_EQ(GST_PAD_MODE(pad), GST_PAD_MODE_PULL);
  gst_object_unref(pad);
  gst_object_unref(source);

  gint64 duration = 0;
  ASSERT_TRUE(gst_element_query_duration(playbin, GST_FORMAT_TIME, &duration));
  EXPECT_GT(duration, 0);
  EXPECT_TRUE(gst_element_seek_simple(
      playbin, GST_FORMAT_TIME, static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), duration / 2));
  const Ending ending = PlayToEnd(playbin);
  EXPECT_TRUE(ending.end_of_stream) << ending.text;
  gst_object_unref(playbin);
}

// The property names the key file; the environment only stands in for it.
TEST_F(QelSrc, ItsOwnKeyFileWinsOverTheEnvironment) {
  WriteText(folder_ / "wrong-key", "wrong\n");
  ::setenv("QEL_KEY_FILE", (folder_ / "wrong-key").c_str(), 1);
  const Ending given =
      PlayDescription("qelsrc location=\"" + qel_ + "\" key-file=\"" + key_file_ + "\" ! decodebin ! fakesink");
  EXPECT_TRUE(given.end_of_stream) << given.text;
  const Ending from_environment = PlayDescription("qelsrc location=\"" + qel_ + "\" ! decodebin ! fakesink");
  EXPECT_EQ(from_environment.code, GST_STREAM_ERROR_DECRYPT) << from_environment.text;
}

// A type finder looks at the middle of a file while it opens; a damaged
// chunk there spoils only itself: the file opens, plays up to the damage
// and ends there with the named error, and a seek past it plays to the end,
// as the damaged plain file would.
TEST_F(QelSrc, ADamagedChunkInTheMiddleSpoilsOnlyItself) {
  const std::string path = Protect("long-mjpeg.avi");
  const auto plain_size = std::filesystem::file_size(MediaPath("long-mjpeg.avi"));
  std::vector<std::uint8_t> bytes = ReadFile(path);
  const std::uint64_t damaged = plain_size / 2 / qel::kChunkSize;
  bytes[qel::kHeaderSize + damaged * qel::kSealedChunkSize + 100] ^= 0x5A;
  WriteFile(path, bytes);
  ::setenv("QEL_KEY_FILE", key_file_.c_str(), 1);
  const std::string uri = "qel://" + path;
  for (const bool seek_past : {false, true}) {
    std::atomic<int> frames{0};
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    g_object_set(playbin, "uri", uri.c_str(), "video-sink", CountingSink(frames), nullptr);
    gst_element_set_state(playbin, GST_STATE_PAUSED);
    ASSERT_EQ(gst_element_get_state(playbin, nullptr, nullptr, 120 * GST_SECOND), GST_STATE_CHANGE_SUCCESS)
        << "the file does not open";
    if (seek_past) {
      ASSERT_TRUE(gst_element_seek_simple(playbin, GST_FORMAT_TIME,
                                          static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                                          25 * GST_SECOND));
      gst_element_get_state(playbin, nullptr, nullptr, 120 * GST_SECOND);
    }
    const Ending ending = PlayToEnd(playbin);
    if (seek_past) {
      EXPECT_TRUE(ending.end_of_stream) << ending.text;
    } else {
      EXPECT_EQ(ending.domain, GST_STREAM_ERROR) << ending.text;
      EXPECT_EQ(ending.code, GST_STREAM_ERROR_DECRYPT) << ending.text;
      EXPECT_EQ(ending.text, DescribeStatus(QEL_E_CORRUPT));
      const std::string place = "chunk " + std::to_string(damaged) + " (bytes " +
                                std::to_string(damaged * qel::kChunkSize) + "\u2013" +
                                std::to_string((damaged + 1) * qel::kChunkSize - 1) + ") failed authentication";
      EXPECT_NE(ending.debug.find(place), std::string::npos) << ending.debug;
      EXPECT_GT(frames.load(), 250) << "it did not play up to the damage";
      EXPECT_LT(frames.load(), 500) << "frames past the damage were shown";
    }
    gst_object_unref(playbin);
  }
}

// A player renders through the graph layer's source and may load the plugin
// while its decoder looks through every type finder: one base type serves
// both.
TEST_F(QelSrc, SharesItsBaseTypeWithTheGraphLayersSource) {
  TestSinks sinks;
  TestGraph g = Build(qel_);
  ASSERT_EQ(g.graph->Render(g.pin.Get()), S_OK);
  GstElement* source = gst_element_factory_make("qelsrc", nullptr);
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(g_type_is_a(G_OBJECT_TYPE(source), GST_TYPE_QEL_PIN_SRC));
  gst_object_unref(source);
}

TEST_F(QelSrc, UriNamesTheFileByItsFullPath) {
  GstElement* source = gst_element_make_from_uri(GST_URI_SRC, "qel:///media/a%20clip.avi.qel", nullptr, nullptr);
  ASSERT_NE(source, nullptr);
  gchar* location = nullptr;
  g_object_get(source, "location", &location, nullptr);
  EXPECT_STREQ(location, "/media/a clip.avi.qel");
  g_free(location);
  gchar* uri = gst_uri_handler_get_uri(GST_URI_HANDLER(source));
  EXPECT_STREQ(uri, "qel:///media/a%20clip.avi.qel");
  g_free(uri);
  EXPECT_FALSE(gst_uri_handler_set_uri(GST_URI_HANDLER(source), "qel://relative.qel", nullptr));
  EXPECT_FALSE(gst_uri_handler_set_uri(GST_URI_HANDLER(source), "qel://elsewhere/media/clip.qel", nullptr));
  gst_object_unref(source);
  // The forms file:// takes.
  for (const char* uri : {"qel://localhost/media/a%20clip.avi.qel", "qel:/media/a%20clip.avi.qel"}) {
    GstElement* element = gst_element_make_from_uri(GST_URI_SRC, uri, nullptr, nullptr);
    ASSERT_NE(element, nullptr) << uri;
    g_object_get(element, "location", &location, nullptr);
    EXPECT_STREQ(location, "/media/a clip.avi.qel") << uri;
    g_free(location);
    gst_object_unref(element);
  }
}

// playbin starts and stops its source while it sets up; opening the same
// file with the same key again derives nothing, and another key file does.
TEST_F(QelSrc, StartedAgainItDerivesTheKeyOnce) {
  DerivationCount derived("qelsrc");
  GstElement* pipeline = gst_parse_launch(
      ("qelsrc name=src location=\"" + qel_ + "\" key-file=\"" + key_file_ + "\" ! fakesink").c_str(), nullptr);
  ASSERT_NE(pipeline, nullptr);
  for (int round = 0; round < 3; ++round) {
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 60 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
    gst_element_set_state(pipeline, GST_STATE_READY);
  }
  EXPECT_EQ(derived.count(), 1);

  GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  WriteText(folder_ / "same-key", std::string(kKey) + "\n");
  g_object_set(source, "key-file", (folder_ / "same-key").c_str(), nullptr);
  gst_object_unref(source);
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 60 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
  EXPECT_EQ(derived.count(), 2) << "a new key file is read and its key derived";
  gst_element_set_state(pipeline, GST_STATE_READY);

  // Another file under the same name is opened anew, not served from the old.
  std::filesystem::rename(Protect("clip.mp3"), qel_);
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 60 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
  EXPECT_EQ(derived.count(), 3) << "a file replaced under its name is opened again";
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

// The kept file is reused only with the key it was opened with: a key file
// that now holds another key is read and that key tried, however the file
// is named.
TEST_F(QelSrc, AKeyFileThatChangedIsTriedAgain) {
  GstElement* pipeline = gst_parse_launch(
      ("qelsrc name=src location=\"" + qel_ + "\" key-file=\"" + key_file_ + "\" ! fakesink").c_str(), nullptr);
  ASSERT_NE(pipeline, nullptr);
  const auto start = [&] {
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    const GstStateChangeReturn reached = gst_element_get_state(pipeline, nullptr, nullptr, 60 * GST_SECOND);
    gst_element_set_state(pipeline, GST_STATE_READY);
    return reached;
  };
  ASSERT_EQ(start(), GST_STATE_CHANGE_SUCCESS);
  WriteText(key_file_, "not the key\n");
  EXPECT_EQ(start(), GST_STATE_CHANGE_FAILURE) << "the kept file was served with a key that does not open it";
  WriteText(key_file_, std::string(kKey) + "\n");
  EXPECT_EQ(start(), GST_STATE_CHANGE_SUCCESS);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

// What the element's location names.
enum class Location { kTheFile, kMissing, kFolder, kFifo /* nobody writes to */ };

struct FailureCase {
  const char* name;
  std::optional<std::string> key_file_text;  // none: no key file at all
  bool damage_a_chunk;
  Location location;
  GQuark (*domain)();
  int code;
  HRESULT status;              // whose text the message carries; S_OK: a text of its own
  const char* text = nullptr;  // or this text, with FILE for the file's path
};

class QelSrcFailures : public QelSrc, public ::testing::WithParamInterface<FailureCase> {};

// Each failure is a named element error, as GStreamer applications show them.
TEST_P(QelSrcFailures, PostANamedErrorWithTheStatusText) {
  const FailureCase& c = GetParam();
  if (c.damage_a_chunk) {
    std::vector<std::uint8_t> bytes = ReadFile(qel_);
    ASSERT_GT(bytes.size(), qel::kHeaderSize + qel::kSealedChunkSize + 10);
    bytes[qel::kHeaderSize + qel::kSealedChunkSize + 10] ^= 0x01;  // in the last chunk, which holds the index
    WriteFile(qel_, bytes);
  }
  if (c.location == Location::kFifo) {
    ASSERT_EQ(::mkfifo((folder_ / "fifo.qel").c_str(), 0600), 0);
  }
  const std::string location = c.location == Location::kMissing  ? folder_ / "missing.qel"
                               : c.location == Location::kFolder ? folder_.path().string()
                               : c.location == Location::kFifo   ? folder_ / "fifo.qel"
                                                                 : qel_;
  std::string description = "qelsrc location=\"" + location + "\"";
  if (c.key_file_text) {
    WriteText(folder_ / "given-key", *c.key_file_text);
    description += " key-file=\"" + folder_ / "given-key" + "\"";
  }
  const Ending ending = PlayDescription(description + " ! decodebin ! fakesink");
  EXPECT_FALSE(ending.end_of_stream);
  EXPECT_EQ(ending.domain, c.domain()) << ending.text;
  EXPECT_EQ(ending.code, c.code) << ending.text;
  if (c.text) {
    std::string text = c.text;
    text.replace(text.find("FILE"), 4, location);
    EXPECT_EQ(ending.text, text);
  } else if (c.status != S_OK) {
    EXPECT_EQ(ending.text, DescribeStatus(c.status));
  }
}

constexpr const char* kKeyText = kKey;

INSTANTIATE_TEST_SUITE_P(
    Cases, QelSrcFailures,
    ::testing::Values(FailureCase{"wrong_key", "wrong\n", false, Location::kTheFile, gst_stream_error_quark,
                                  GST_STREAM_ERROR_DECRYPT, QEL_E_WRONG_KEY},
                      FailureCase{"damaged_chunk", kKeyText, true, Location::kTheFile, gst_stream_error_quark,
                                  GST_STREAM_ERROR_DECRYPT, QEL_E_CORRUPT},
                      FailureCase{"key_cut_at_a_nul", std::string(kKeyText) + std::string("\0x", 2), false,
                                  Location::kTheFile, gst_stream_error_quark, GST_STREAM_ERROR_DECRYPT,
                                  QEL_E_WRONG_KEY},
                      FailureCase{"key_file_over_64_KiB", std::string(64 * 1024 + 1, 'k'), false, Location::kTheFile,
                                  gst_resource_error_quark, GST_RESOURCE_ERROR_OPEN_READ, S_OK},
                      FailureCase{"no_key_file", std::nullopt, false, Location::kTheFile, gst_stream_error_quark,
                                  GST_STREAM_ERROR_DECRYPT_NOKEY, S_OK},
                      FailureCase{"empty_key_file", "\n", false, Location::kTheFile, gst_resource_error_quark,
                                  GST_RESOURCE_ERROR_OPEN_READ, S_OK},
                      FailureCase{"missing_file", kKeyText, false, Location::kMissing, gst_resource_error_quark,
                                  GST_RESOURCE_ERROR_NOT_FOUND, S_OK, "Could not open file \"FILE\" for reading."},
                      FailureCase{"a_folder", kKeyText, false, Location::kFolder, gst_resource_error_quark,
                                  GST_RESOURCE_ERROR_OPEN_READ, S_OK, "\"FILE\" is a directory."},
                      FailureCase{"a_fifo", kKeyText, false, Location::kFifo, gst_resource_error_quark,
                                  GST_RESOURCE_ERROR_OPEN_READ, S_OK, "\"FILE\" is not a regular file."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel_test
