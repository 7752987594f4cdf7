#pragma once
// Sinks that count and checksum what reaches them, installed for every graph
// rendered while a TestSinks object lives.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "graph/sinks.h"

namespace qel_test {

struct StreamTally {
  std::uint64_t buffers = 0;
  std::uint64_t bytes = 0;
  std::uint64_t checksum = 1469598103934665603ull;  // FNV-1a over every byte
  int ends = 0;                                     // end-of-stream events seen
  int prerolls = 0;  // buffers held while paused; none is shown after one until the sink plays
};

class TestSinks {
 public:
  // `sync`: whether sinks keep to the clock (real-time) or run flat out.
  explicit TestSinks(bool sync = false);
  ~TestSinks();

  StreamTally Tally(StreamKind kind);
  void Reset();
  // Waits until `done` holds for the tallies; the bound is generous:
  // sanitizer builds play many times slower.
  bool WaitFor(const std::function<bool(const StreamTally& audio, const StreamTally& video)>& done, int seconds = 120);
  // Waits until `streams` sinks have seen the end of their stream.
  bool WaitForEnds(int streams, int seconds = 120);
  // Waits until the `kind` sink has seen the end of its stream: the other
  // stream may end long before it, while its frames are still decoding.
  bool WaitForEndOf(StreamKind kind, int seconds = 120);
  std::uint64_t TotalBuffers();

  // A sink that reports into these tallies; for reference pipelines built by hand.
  GstElement* MakeSink(StreamKind kind);

 private:
  static void OnHandoff(GstElement*, GstBuffer* buffer, GstPad*, gpointer data);
  static void OnPreroll(GstElement*, GstBuffer*, GstPad*, gpointer data);
  static GstPadProbeReturn OnEvent(GstPad*, GstPadProbeInfo* info, gpointer data);

  struct Counter {
    TestSinks* owner;
    StreamKind kind;
  };

  bool sync_;
  std::mutex lock_;
  StreamTally audio_, video_;
  Counter audio_counter_{this, StreamKind::Audio};
  Counter video_counter_{this, StreamKind::Video};
};

// Decodes a plain file with GStreamer's own file source through the same
// decode chain and the sinks installed now, to its end or, with
// `preroll_only`, until it has prerolled; false if it did not get there.
bool DecodePlainFile(const std::string& path, bool preroll_only = false);

}  // namespace qel_test
