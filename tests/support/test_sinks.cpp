/*
 * While a TestSinks lives, every graph gets fakesinks from its factory, and their handoffs,
 * preroll handoffs and end-of-stream events are tallied per stream kind. These callbacks run on
 * streaming threads, so each tally update and read takes the one mutex. Each Counter passes its
 * owner and kind to the static callbacks as user data. Tests read or reset the tallies, or poll
 * with WaitFor until a condition on both holds. DecodePlainFile builds a reference pipeline
 * through the same decode chain.
 */
#include "tests/support/test_sinks.h"

#include <chrono>
#include <thread>

#include "graph/decode_chain.h"

namespace qel_test {

TestSinks::TestSinks(bool sync) : sync_(sync) {
  gst_init(nullptr, nullptr);
  SetSinkFactory([this](StreamKind kind) { return MakeSink(kind); });
}

// Clearing the factory stops later graphs from getting sinks that report into a destroyed object.
TestSinks::~TestSinks() { SetSinkFactory({}); }

GstElement* TestSinks::MakeSink(StreamKind kind) {
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  // Without signal-handoffs a fakesink emits no handoff signal, so nothing would be counted.
  g_object_set(sink, "sync", sync_ ? TRUE : FALSE, "signal-handoffs", TRUE, nullptr);
  Counter* counter = kind == StreamKind::Audio ? &audio_counter_ : &video_counter_;
  g_signal_connect(sink, "handoff", G_CALLBACK(&TestSinks::OnHandoff), counter);
  g_signal_connect(sink, "preroll-handoff", G_CALLBACK(&TestSinks::OnPreroll), counter);
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  // The probe counts end-of-stream events and returns OK so every event still passes on
  // downstream.
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &TestSinks::OnEvent, counter, nullptr);
  gst_object_unref(pad);
  return sink;
}

void TestSinks::OnHandoff(GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
  auto* counter = static_cast<Counter*>(data);
  GstMapInfo map;
  // A buffer that cannot be mapped is left out of every count.
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
  std::lock_guard hold(counter->owner->lock_);
  StreamTally& tally = counter->kind == StreamKind::Audio ? counter->owner->audio_ : counter->owner->video_;
  ++tally.buffers;
  tally.bytes += map.size;
  // FNV-1a: XOR in the byte, then multiply by the 64-bit FNV prime; the state carries across
  // buffers, so the checksum covers the whole stream in arrival order.
  for (gsize i = 0; i < map.size; ++i) tally.checksum = (tally.checksum ^ map.data[i]) * 1099511628211ull;
  gst_buffer_unmap(buffer, &map);
}

void TestSinks::OnPreroll(GstElement*, GstBuffer*, GstPad*, gpointer data) {
  auto* counter = static_cast<Counter*>(data);
  std::lock_guard hold(counter->owner->lock_);
  ++(counter->kind == StreamKind::Audio ? counter->owner->audio_ : counter->owner->video_).prerolls;
}

GstPadProbeReturn TestSinks::OnEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
  if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) {
    auto* counter = static_cast<Counter*>(data);
    std::lock_guard hold(counter->owner->lock_);
    ++(counter->kind == StreamKind::Audio ? counter->owner->audio_ : counter->owner->video_).ends;
  }
  return GST_PAD_PROBE_OK;
}

StreamTally TestSinks::Tally(StreamKind kind) {
  std::lock_guard hold(lock_);
  return kind == StreamKind::Audio ? audio_ : video_;
}

void TestSinks::Reset() {
  std::lock_guard hold(lock_);
  audio_ = video_ = {};
}

std::uint64_t TestSinks::TotalBuffers() {
  std::lock_guard hold(lock_);
  return audio_.buffers + video_.buffers;
}

bool TestSinks::WaitFor(const std::function<bool(const StreamTally& audio, const StreamTally& video)>& done,
                        int seconds) {
  // Polls every 5 ms, testing `done` under the lock so it sees both tallies at one moment; false
  // once the deadline passes first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard hold(lock_);
      if (done(audio_, video_)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool TestSinks::WaitForEnds(int streams, int seconds) {
  // For example, streams = 2 is met once audio and video have each ended: 1 + 1 >= 2.
  return WaitFor([&](const StreamTally& audio, const StreamTally& video) { return audio.ends + video.ends >= streams; },
                 seconds);
}

bool TestSinks::WaitForEndOf(StreamKind kind, int seconds) {
  return WaitFor([&](const StreamTally& audio,
                     const StreamTally& video) { return (kind == StreamKind::Audio ? audio : video).ends > 0; },
                 seconds);
}

bool DecodePlainFile(const std::string& path, bool preroll_only) {
  GstElement* pipeline = gst_pipeline_new("reference");
  GstElement* source = gst_element_factory_make("filesrc", nullptr);
  g_object_set(source, "location", path.c_str(), nullptr);
  gst_bin_add(GST_BIN(pipeline), source);
  DecodeChain chain;
  AttachDecodeChain(pipeline, source, chain);
  // Paused completes with ASYNC_DONE once prerolled; playing runs on to end of stream.
  gst_element_set_state(pipeline, preroll_only ? GST_STATE_PAUSED : GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  const GstMessageType wanted = preroll_only ? GST_MESSAGE_ASYNC_DONE : GST_MESSAGE_EOS;
  // Waits up to 300 seconds for the wanted message or an error; an error or a timeout gives false.
  GstMessage* end =
      gst_bus_timed_pop_filtered(bus, 300 * GST_SECOND, static_cast<GstMessageType>(wanted | GST_MESSAGE_ERROR));
  const bool ok = end && GST_MESSAGE_TYPE(end) == wanted;
  if (end) gst_message_unref(end);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok;
}

}  // namespace qel_test
