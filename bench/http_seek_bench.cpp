// A seek through http:// in a protected file against the same seek in the
// plain file, from one web server (nginx) on 127.0.0.1, interleaved. The
// goals: the protected seek takes at most 1.2 times the plain one, and its
// last range request starts at most one 64 KiB chunk before the plain one's
// (in the plain file's bytes; the server's log says where each started).
//   http_seek_bench MEDIA_FILE ROUNDS
// Needs the plugin on GST_PLUGIN_PATH and a stored key or QEL_KEY_FILE
// naming the key of MEDIA_FILE.qel beside MEDIA_FILE.
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "component/qel_format.h"
#include "tests/support/web_server.h"

namespace {

constexpr double kSeekAt = 0.6;  // of the duration

struct Seek {
  double seconds = -1;
  long long range_start = -1;  // of the first request the seek made
};

Seek SeekOnce(const std::string& uri, const qel_test::WebServer& server) {
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  g_object_set(playbin, "uri", uri.c_str(), "video-sink", gst_element_factory_make("fakesink", nullptr), "audio-sink",
               gst_element_factory_make("fakesink", nullptr), nullptr);
  Seek seek;
  gst_element_set_state(playbin, GST_STATE_PAUSED);
  gint64 duration = 0;
  if (gst_element_get_state(playbin, nullptr, nullptr, 60 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS &&
      gst_element_query_duration(playbin, GST_FORMAT_TIME, &duration)) {
    const double seek_started =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    bool done = false;
    const Timing t = Measure([&] {
      gst_element_seek_simple(playbin, GST_FORMAT_TIME,
                              static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                              static_cast<gint64>(static_cast<double>(duration) * kSeekAt));
      done = gst_element_get_state(playbin, nullptr, nullptr, 60 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS;
    });
    gst_element_set_state(playbin, GST_STATE_NULL);  // the server logs a request once it is over
    if (done) seek.seconds = t.wall_s;
    // The last request the seek made, which reads on from where it landed;
    // the server logs it once it has seen the connection close.
    double last = 0;
    const auto requests = server.WaitUntilNoneOpen() ? server.Requests() : std::vector<qel_test::WebServer::Request>();
    for (const auto& request : requests) {
      if (request.started + 0.002 < seek_started || request.started < last || request.range.rfind("bytes=", 0) != 0)
        continue;
      last = request.started;
      seek.range_start = std::stoll(request.range.substr(6));
    }
  }
  gst_element_set_state(playbin, GST_STATE_NULL);
  gst_object_unref(playbin);
  return seek;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: http_seek_bench MEDIA_FILE ROUNDS\n");
    return 2;
  }
  const std::filesystem::path media = std::filesystem::absolute(argv[1]);
  const int rounds = std::atoi(argv[2]);
  qel_test::WebServer server(media.parent_path().string());
  if (!server.started()) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  const std::string name = media.filename().string();
  std::vector<double> plain, protected_media, ratios;
  long long worst_extra = 0;
  for (int round = 0; round < rounds; ++round) {
    const Seek p = SeekOnce(server.Url(name), server);
    const Seek q = SeekOnce(server.Url(name + ".qel"), server);
    if (p.seconds < 0 || q.seconds < 0 || p.range_start < 0 || q.range_start < 0) {
      std::fprintf(stderr, "round %d: a seek failed: plain %.3f s from %lld, protected %.3f s from %lld\n", round,
                   p.seconds, p.range_start, q.seconds, q.range_start);
      return 1;
    }
    plain.push_back(p.seconds);
    protected_media.push_back(q.seconds);
    ratios.push_back(q.seconds / p.seconds);
    // Where the protected request starts, in the plain file's bytes.
    const auto chunk =
        static_cast<std::uint64_t>(std::max(0LL, q.range_start - static_cast<long long>(qel::kHeaderSize))) /
        qel::kSealedChunkSize;
    const auto q_plain = static_cast<long long>(qel::PlainChunkOffset(chunk));
    worst_extra = std::max(worst_extra, p.range_start - q_plain);
  }
  std::printf("http seek to %.0f%% of %s, %d rounds, interleaved:\n", kSeekAt * 100, name.c_str(), rounds);
  PrintMilliseconds("plain over http", 22, plain);
  PrintMilliseconds("protected over http", 22, protected_media);
  std::printf("  ratio protected/plain: median %.2f (goal <= 1.2)\n", Median(ratios));
  std::printf("  the protected request starts at most %lld plain bytes before the plain one (goal <= %lld)\n",
              worst_extra, static_cast<long long>(qel::kChunkSize));
  return 0;
}
