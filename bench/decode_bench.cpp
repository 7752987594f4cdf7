// CPU time of decoding a protected file through the filter graph against
// decoding the plain file with GStreamer's own file source, sinks not bound
// to the clock; the time Render takes against the plain preroll; and, with a
// display, the time from Open to the first frame in the session's own
// video output.
//   decode_bench MEDIA_FILE
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "client/protected_stream.h"
#include "com/activation.h"
#include "com/apartment.h"
#include "com/com_ref.h"
#include "com/text.h"
#include "contracts/ZRCryptoTypes.h"
#include "graph/filter_graph.h"
#include "graph/sinks.h"
#include "tests/support/test_sinks.h"

namespace {

constexpr const char* kKey = "bench key";
std::atomic<int> stream_ends{0};

GstPadProbeReturn CountEnd(GstPad*, GstPadProbeInfo* info, gpointer) {
  if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) ++stream_ends;
  return GST_PAD_PROBE_OK;
}

GstElement* FlatOutSink(StreamKind) {
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(sink, "sync", FALSE, nullptr);
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, CountEnd, nullptr, nullptr);
  gst_object_unref(pad);
  return sink;
}

struct Graph {
  ComRef<IGraphBuilder> graph;
  ComRef<IMediaControl> control;
  ComRef<IPin> pin;
};

// Steps of opening up to Render; `kdf` gets the time opening the file took,
// nearly all of it the key's derivation.
Graph BuildGraph(const std::string& qel, double& kdf) {
  Graph g;
  CoCreateInstance(CLSID_FilterGraph, nullptr, 3, IID_IGraphBuilder, g.graph.PutVoid());
  g.graph.As(g.control);
  ProtectedStream stream;
  kdf = Measure([&] { OpenProtectedStream(qel, kKey, stream); }).wall_s;
  g.pin = stream.pin;
  g.graph->AddFilter(stream.filter.Get(), kZRCryptoFilterName);
  return g;
}

// Renders and runs an opened graph to the end of all its streams.
void DecodeProtected(Graph& g, int streams) {
  stream_ends = 0;
  g.graph->Render(g.pin.Get());
  g.control->Run();
  while (stream_ends < streams) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Open, key and Render with the system's outputs: Render returns once the
// first frame is shown. The first open also chooses the outputs.
void ReportOpenToFirstFrame(const std::string& qel) {
  SetSinkFactory(nullptr);
  std::vector<double> opens;
  for (int i = 0; i < 6; ++i) {
    double kdf = 0;
    Graph g;
    opens.push_back(Measure([&] {
                      g = BuildGraph(qel, kdf);
                      g.graph->Render(g.pin.Get());
                    }).wall_s);
  }
  std::vector<double> later(opens.begin() + 1, opens.end());
  std::sort(later.begin(), later.end());
  std::printf("Open to first frame, system outputs: first %.0f ms (outputs chosen), then median %.0f ms (%.0f-%.0f)\n",
              opens[0] * 1e3, later[later.size() / 2] * 1e3, later.front() * 1e3, later.back() * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: decode_bench MEDIA_FILE\n");
    return 2;
  }
  const std::string plain = argv[1];
  const std::string qel = (std::filesystem::temp_directory_path() / "decode-bench.qel").string();
  StartMediaLayer(argc, argv);
  CoInitialize();
  SetSinkFactory(FlatOutSink);
  ComRef<IZRCryptoSourceControl> crypter;
  CoCreateInstance(CLSID_ZRCryptoSource, nullptr, 5, IID_IZRCryptoSourceControl, crypter.PutVoid());
  if (!crypter || FAILED(crypter->EncryptFile(kKey, plain.c_str(), qel.c_str()))) {
    std::fprintf(stderr, "decode_bench: cannot protect %s\n", plain.c_str());
    return 1;
  }
  stream_ends = 0;
  qel_test::DecodePlainFile(plain);
  const int streams = stream_ends;

  const Timing plain_decode = Best(5, [&] { qel_test::DecodePlainFile(plain); });
  // Opening (and its key derivation) stays outside: it is measured below.
  Timing protected_decode{1e30, 1e30};
  for (int i = 0; i < 5; ++i) {
    double kdf = 0;
    Graph g = BuildGraph(qel, kdf);
    const Timing t = Measure([&] { DecodeProtected(g, streams); });
    if (t.cpu_s < protected_decode.cpu_s) protected_decode = t;
  }
  const Timing plain_preroll = Best(5, [&] { qel_test::DecodePlainFile(plain, true); });
  double kdf = 0, best_render = 1e30;
  for (int i = 0; i < 5; ++i) {
    Graph g = BuildGraph(qel, kdf);
    best_render = std::min(best_render, Measure([&] { g.graph->Render(g.pin.Get()); }).wall_s);
  }

  std::printf("file: %s, %d streams\n", plain.c_str(), streams);
  std::printf("decode, plain file source   cpu %.3f s  wall %.3f s\n", plain_decode.cpu_s, plain_decode.wall_s);
  std::printf("decode, protected graph     cpu %.3f s  wall %.3f s\n", protected_decode.cpu_s, protected_decode.wall_s);
  std::printf("cpu ratio protected/plain   %.3f\n", protected_decode.cpu_s / plain_decode.cpu_s);
  std::printf("Render %.1f ms; plain preroll %.1f ms; key derivation %.1f ms; Render/(preroll+kdf) %.2f\n",
              best_render * 1e3, plain_preroll.wall_s * 1e3, kdf * 1e3, best_render / (plain_preroll.wall_s + kdf));
  if (std::getenv("DISPLAY")) ReportOpenToFirstFrame(qel);
  crypter = nullptr;
  CoUninitialize();
  std::filesystem::remove(qel);
  return 0;
}
