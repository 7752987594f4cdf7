#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "component/qel_format.h"
#include "contracts/graph_status.h"
#include "contracts/zr_crypto_status.h"
#include "tests/graph/graph_fixture.h"
#include "tests/support/test_names.h"
#include "tests/support/test_sinks.h"

namespace qel_test {
namespace {

// Changes one byte of `path`. Flipped, not overwritten: a byte of random
// ciphertext may already hold any value written over it.
void FlipByte(const std::string& path, std::streamoff at) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(at);
  const int byte = file.get();
  ASSERT_NE(byte, std::char_traits<char>::eof()) << "the file is shorter than " << at;
  file.seekp(at);
  file.put(static_cast<char>(byte ^ 0x5A));
}

bool ShowingVideo(const StreamTally&, const StreamTally& video) { return video.buffers > 0; }
bool Playing(const StreamTally& audio, const StreamTally& video) { return audio.buffers > 0 && video.buffers > 0; }

struct Fixture {
  const char* name;
  int streams;
};

class DecodedStreams : public GraphTest, public ::testing::WithParamInterface<Fixture> {};

TEST_P(DecodedStreams, MatchThoseOfThePlainFile) {
  const Fixture& f = GetParam();
  TestSinks sinks;
  ASSERT_TRUE(DecodePlainFile(MediaPath(f.name)));
  const StreamTally plain_audio = sinks.Tally(StreamKind::Audio), plain_video = sinks.Tally(StreamKind::Video);
  sinks.Reset();

  TestGraph g = Build(Protect(f.name));
  ASSERT_EQ(g.graph->Render(g.pin.Get()), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_TRUE(sinks.WaitForEnds(f.streams));
  for (const auto& [kind, plain] :
       {std::pair{StreamKind::Audio, plain_audio}, std::pair{StreamKind::Video, plain_video}}) {
    const StreamTally got = sinks.Tally(kind);
    EXPECT_EQ(got.buffers, plain.buffers);
    EXPECT_EQ(got.bytes, plain.bytes);
    EXPECT_EQ(got.checksum, plain.checksum);
  }
  EXPECT_GT(plain_audio.buffers, 0u);
  EXPECT_EQ(plain_video.buffers > 0, f.streams == 2);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DecodedStreams,
                         ::testing::Values(Fixture{"clip.mp3", 1}, Fixture{"clip.mpg", 2}, Fixture{"clip.avi", 2},
                                           Fixture{"clip-mjpeg.avi", 2}),
                         [](const auto& info) { return qel_test::TestName(info.param.name); });

// With a display server running, outputs that need the console are not
// tried (kmssink alone took seconds to fail under X); the rest keep the
// system's order.
TEST(Outputs, WithADisplayServerConsoleOutputsAreLeftOut) {
  gst_init(nullptr, nullptr);
  const auto on_console = CandidateOutputs(StreamKind::Video, false);
  const auto on_display = CandidateOutputs(StreamKind::Video, true);
  const auto has = [](const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  ASSERT_TRUE(has(on_console, "kmssink")) << "gstreamer1.0-plugins-bad is installed by the set-up";
  EXPECT_FALSE(has(on_display, "kmssink"));
  std::vector<std::string> expected = on_console;
  std::erase_if(expected, [](const std::string& name) {
    return name == "kmssink" || name == "dfbvideosink" || name == "fbdevsink";
  });
  EXPECT_EQ(on_display, expected);
  const auto at = [&](const char* name) { return std::find(on_display.begin(), on_display.end(), name); };
  EXPECT_LT(at("xvimagesink"), at("ximagesink")) << "the system's order";
  EXPECT_TRUE(has(CandidateOutputs(StreamKind::Audio, true), "pulsesink"));
}

// A video output that takes square pixels only, as ximagesink does.
GstElement* SquarePixelSink(StreamKind kind) {
  if (kind == StreamKind::Audio) return gst_element_factory_make("fakesink", nullptr);
  return gst_parse_bin_from_description("capsfilter caps=video/x-raw,pixel-aspect-ratio=1/1 ! fakesink", TRUE, nullptr);
}

TEST_F(GraphTest, NonSquarePixelsPlayOnAnOutputThatCannotScale) {
  SetSinkFactory(SquarePixelSink);
  TestGraph g = Build(Protect("wide.mpg"));
  EXPECT_EQ(g.graph->Render(g.pin.Get()), S_OK);
  EXPECT_EQ(g.control->Run(), S_OK);
  SetSinkFactory(nullptr);
}

TEST_F(GraphTest, StopThenRunPlaysFromTheStart) {
  TestSinks sinks;
  TestGraph g = Build(Protect("clip.mp3"));
  ASSERT_EQ(g.graph->Render(g.pin.Get()), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_TRUE(sinks.WaitForEnds(1));
  const auto once = sinks.Tally(StreamKind::Audio).buffers;
  EXPECT_EQ(g.control->Run(), S_OK);  // at the end, running again does nothing
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(sinks.Tally(StreamKind::Audio).buffers, once);
  ASSERT_EQ(g.control->Stop(), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_TRUE(sinks.WaitForEnds(2));
  // The whole stream again, give or take the frame the seek lands on.
  EXPECT_NEAR(static_cast<double>(sinks.Tally(StreamKind::Audio).buffers), 2.0 * once, 2.0);
}

// The user closes the video window: the output says so as GStreamer's
// window outputs do. Playback stops quietly and the next Run plays again.
TEST_F(GraphTest, ClosingTheVideoWindowStopsQuietly) {
  TestSinks sinks(/*sync=*/true);
  static GstElement* video_sink = nullptr;
  SetSinkFactory([&](StreamKind kind) {
    GstElement* sink = sinks.MakeSink(kind);
    if (kind == StreamKind::Video) video_sink = sink;
    return sink;
  });
  TestGraph g = Build(Protect("clip.avi"));
  ASSERT_EQ(g.graph->Render(g.pin.Get()), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_TRUE(sinks.WaitFor(ShowingVideo)) << "no frame was shown";
  ASSERT_NE(video_sink, nullptr);
  GError* closed = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND, "Output window was closed");
  gst_element_post_message(video_sink, gst_message_new_error(GST_OBJECT(video_sink), closed, nullptr));
  g_error_free(closed);
  EXPECT_EQ(g.control->Stop(), S_OK);
  sinks.Reset();
  EXPECT_EQ(g.control->Run(), S_OK);
  EXPECT_TRUE(sinks.WaitForEnds(2));
  EXPECT_GT(sinks.Tally(StreamKind::Video).buffers, 0u);
  SetSinkFactory(nullptr);
}

// A fake sink that refuses every seek, as an output of a live stream would.
GstElementClass* fake_sink_class = nullptr;

gboolean RefuseSeeks(GstElement* element, GstEvent* event) {
  if (GST_EVENT_TYPE(event) != GST_EVENT_SEEK) return fake_sink_class->send_event(element, event);
  gst_event_unref(event);
  return FALSE;
}

GstElement* UnseekableSink(StreamKind) {
  static const GType type = [] {
    GstElement* probe = gst_element_factory_make("fakesink", nullptr);  // loads the plugin
    const GType parent = G_OBJECT_TYPE(probe);
    gst_object_unref(gst_object_ref_sink(probe));
    GTypeQuery query;
    g_type_query(parent, &query);
    const GTypeInfo info{static_cast<guint16>(query.class_size),
                         nullptr,
                         nullptr,
                         [](gpointer klass, gpointer) {
                           fake_sink_class = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
                           GST_ELEMENT_CLASS(klass)->send_event = RefuseSeeks;
                         },
                         nullptr,
                         nullptr,
                         static_cast<guint16>(query.instance_size),
                         0,
                         nullptr,
                         nullptr};
    return g_type_register_static(parent, "QelTestUnseekableSink", &info, GTypeFlags{});
  }();
  return GST_ELEMENT(g_object_new(type, nullptr));
}

TEST_F(GraphTest, AStopWhoseSeekFailsFails) {
  SetSinkFactory(UnseekableSink);
  TestGraph g = Build(Protect("clip.mp3"));
  ASSERT_EQ(g.graph->Render(g.pin.Get()), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  EXPECT_TRUE(FAILED(g.control->Stop()));
  SetSinkFactory(nullptr);
}

TEST_F(GraphTest, PauseHoldsAndRunResumes) {
  TestSinks sinks(/*sync=*/true);
  TestGraph g = Build(Protect("clip.mpg"));
  ASSERT_EQ(g.graph->Render(g.pin.Get()), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_TRUE(sinks.WaitFor(Playing)) << "nothing was shown";
  const StreamTally audio = sinks.Tally(StreamKind::Audio), video = sinks.Tally(StreamKind::Video);
  ASSERT_EQ(g.control->Pause(), S_OK);
  // A frame whose time had come as the pause began may still be shown; once
  // each sink holds a buffer again, nothing more is.
  ASSERT_TRUE(sinks.WaitFor([&](const StreamTally& a, const StreamTally& v) {
    return a.prerolls > audio.prerolls && v.prerolls > video.prerolls;
  })) << "the sinks did not pause";
  const auto paused_at = sinks.TotalBuffers();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(sinks.TotalBuffers(), paused_at);
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_TRUE(sinks.WaitForEnds(2));
  EXPECT_GT(sinks.TotalBuffers(), paused_at);
}

TEST_F(GraphTest, RenderFailuresGiveTheirStatus) {
  TestSinks sinks;
  EXPECT_EQ(Build(Protect("not-media.bin")).graph->Render(nullptr), E_POINTER);
  TestGraph not_media = Build(Protect("not-media.bin"));
  EXPECT_EQ(not_media.graph->Render(not_media.pin.Get()), VFW_E_CANNOT_RENDER);
  EXPECT_EQ(not_media.control->Run(), S_OK) << "a graph that rendered nothing has nothing to run";
  EXPECT_EQ(not_media.control->Stop(), S_OK);

  // A damaged chunk among the first that prerolling reads.
  const std::string damaged = Protect("clip.avi");
  FlipByte(damaged, qel::kHeaderSize + 100);
  TestGraph corrupt = Build(damaged);
  EXPECT_EQ(corrupt.graph->Render(corrupt.pin.Get()), QEL_E_CORRUPT);

  TestGraph partial = Build(Protect("unknown-video.avi"));
  EXPECT_EQ(partial.graph->Render(partial.pin.Get()), VFW_S_PARTIAL_RENDER);
  ASSERT_EQ(partial.control->Run(), S_OK);
  EXPECT_TRUE(sinks.WaitForEnds(1));
  EXPECT_GT(sinks.Tally(StreamKind::Audio).buffers, 0u);
  EXPECT_EQ(sinks.Tally(StreamKind::Video).buffers, 0u);
}

TEST_F(GraphTest, FiltersAreKeptByNameAndPinsMustBelong) {
  TestGraph g = Build(Protect("clip.mp3"));
  EXPECT_EQ(g.graph->AddFilter(g.filter.Get(), u"Again"), E_INVALIDARG);
  TestGraph other = Build(Protect("clip.mp3"));
  EXPECT_EQ(g.graph->AddFilter(other.filter.Get(), kZRCryptoFilterName), VFW_E_DUPLICATE_NAME);
  EXPECT_EQ(g.graph->Render(other.pin.Get()), VFW_E_NOT_IN_GRAPH);
}

// Polls `control` with `call` until it fails; up to a minute, for sanitizer
// builds.
HRESULT FirstFailure(const std::function<HRESULT()>& call) {
  HRESULT hr = S_OK;
  for (int i = 0; i < 3000 && hr == S_OK; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    hr = call();
  }
  return hr;
}

// The failure is told once; Stop always works and plays from the start
// again, up to the damage again.
TEST_F(GraphTest, DamagedChunkStopsPlaybackAndIsReportedOnce) {
  TestSinks sinks;
  ASSERT_TRUE(DecodePlainFile(MediaPath("clip-mjpeg.avi")));
  const auto whole_stream = sinks.Tally(StreamKind::Video).buffers;
  sinks.Reset();
  const std::string path = Protect("clip-mjpeg.avi");
  FlipByte(path, qel::kHeaderSize + 5 * qel::kSealedChunkSize + 1000);  // past what prerolling reads ahead
  TestGraph g = Build(path);
  ASSERT_EQ(g.graph->Render(g.pin.Get()), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  EXPECT_EQ(FirstFailure([&] { return g.control->Pause(); }), QEL_E_CORRUPT);
  EXPECT_LT(sinks.Tally(StreamKind::Video).buffers, whole_stream) << "frames past the damaged chunk were shown";
  EXPECT_EQ(g.control->Pause(), S_OK) << "the failure was told already";

  EXPECT_EQ(g.control->Stop(), S_OK) << "a stop after a failed stream is the stop's own";
  sinks.Reset();
  ASSERT_EQ(g.control->Run(), S_OK);
  EXPECT_EQ(FirstFailure([&] { return g.control->Run(); }), QEL_E_CORRUPT);
  // The reader may reach the damage before the first frame is decoded; the
  // frames before it still play out, to the end the demuxer sends.
  EXPECT_TRUE(sinks.WaitForEndOf(StreamKind::Video));
  EXPECT_GT(sinks.Tally(StreamKind::Video).buffers, 0u) << "the stop did not rewind";
}

int StreamingThreads() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.find(":src") != std::string::npos || name.find(":sink") != std::string::npos) {
      ++count;
    }
  }
  return count;
}

TEST_F(GraphTest, ReleasingARunningGraphEndsItsThreads) {
  TestSinks sinks(/*sync=*/true);
  {
    TestGraph g = Build(Protect("clip.avi"));
    ASSERT_EQ(g.graph->Render(g.pin.Get()), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(sinks.WaitFor(ShowingVideo)) << "no frame was shown";
    EXPECT_GT(StreamingThreads(), 0);
  }
  // Idle threads are told to end, and end soon after.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (StreamingThreads() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(StreamingThreads(), 0);
}

// A host program may play pipelines of its own beside the graphs: releasing
// the last graph does not wait for them.
TEST_F(GraphTest, ReleasingTheLastGraphDoesNotWaitForOtherPipelines) {
  gst_init(nullptr, nullptr);
  GstElement* other = gst_parse_launch("audiotestsrc is-live=true ! fakesink sync=true", nullptr);
  ASSERT_NE(other, nullptr);
  gst_element_set_state(other, GST_STATE_PLAYING);
  auto released = std::async(std::launch::async, [&] {
    CoInitialize();
    {
      TestGraph g = Build(Protect("clip.mp3"));
      EXPECT_EQ(g.graph->Render(g.pin.Get()), S_OK);
    }
    CoUninitialize();
  });
  EXPECT_EQ(released.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the release waits";
  gst_element_set_state(other, GST_STATE_NULL);
  gst_object_unref(other);
}

TEST_F(GraphTest, ControlBeforeRenderDoesNothing) {
  TestGraph g = Build(Protect("clip.mp3"));
  EXPECT_EQ(g.control->Run(), S_OK);
  EXPECT_EQ(g.control->Pause(), S_OK);
  EXPECT_EQ(g.control->Stop(), S_OK);
}

}  // namespace
}  // namespace qel_test
