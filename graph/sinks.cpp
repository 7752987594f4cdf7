/*
 * Picks the sink element for each rendered stream: an installed factory wins, otherwise the
 * system's output is chosen once per kind of stream by trying each candidate sink factory, highest
 * rank first, until one reaches the ready state. Candidates are sink factories whose class names
 * an audio or video sink, less the console outputs when a display server is running. A lock guards
 * the installed factory; call_once guards the chosen names.
 */
#include "graph/sinks.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
std::mutex factory_lock;
SinkFactory installed_factory;

// Outputs that draw on the console itself: with a display server running
// they cannot open, and trying them costs seconds.
constexpr const char* kConsoleOutputs[] = {"kmssink", "dfbvideosink", "fbdevsink"};

bool NeedsConsole(const char* name) {
  for (const char* console : kConsoleOutputs) {
    if (std::strcmp(name, console) == 0) return true;
  }
  return false;
}

// The first output, in the system's order, that opens; chosen once.
std::string ChooseOutput(StreamKind kind) {
  // Either variable being set counts as a display server, whatever its value.
  const bool display_server = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  for (const std::string& name : CandidateOutputs(kind, display_server)) {
    GstElement* sink = gst_element_factory_make(name.c_str(), nullptr);
    if (!sink) continue;
    // A sink that cannot go to READY is taken as one that does not open; it is put back to NULL
    // either way.
    const bool opens = gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    gst_element_set_state(sink, GST_STATE_NULL);
    // ref_sink takes over the floating reference, so this unref frees the probed element.
    gst_object_unref(gst_object_ref_sink(sink));
    if (opens) return name;
  }
  // When no candidate opens, the automatic sinks are used instead.
  return kind == StreamKind::Audio ? "autoaudiosink" : "autovideosink";
}

}  // namespace

std::vector<std::string> CandidateOutputs(StreamKind kind, bool display_server) {
  const char* klass = kind == StreamKind::Audio ? "Sink/Audio" : "Sink/Video";
  // Only factories of marginal rank or above are listed, then sorted highest rank first.
  GList* factories = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_SINK, GST_RANK_MARGINAL);
  factories = g_list_sort(factories, gst_plugin_feature_rank_compare_func);
  std::vector<std::string> names;
  for (GList* item = factories; item; item = item->next) {
    auto* factory = GST_ELEMENT_FACTORY(item->data);
    const char* classes = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    const char* name = GST_OBJECT_NAME(factory);
    if (!classes || !std::strstr(classes, klass)) continue;
    if (display_server && NeedsConsole(name)) continue;
    names.emplace_back(name);
  }
  gst_plugin_feature_list_free(factories);
  return names;
}

void SetSinkFactory(SinkFactory factory) {
  std::lock_guard hold(factory_lock);
  installed_factory = std::move(factory);
}

GstElement* MakeSink(StreamKind kind) {
  static std::once_flag audio_chosen, video_chosen;
  static std::string audio_output, video_output;
  {
    std::lock_guard hold(factory_lock);
    // The factory runs while the lock is held, so calling SetSinkFactory from inside it would
    // deadlock.
    if (installed_factory) return installed_factory(kind);
  }
  std::string& output = kind == StreamKind::Audio ? audio_output : video_output;
  // Each kind is chosen once per process; outputs that appear or vanish later are not seen.
  std::call_once(kind == StreamKind::Audio ? audio_chosen : video_chosen, [&] { output = ChooseOutput(kind); });
  return gst_element_factory_make(output.c_str(), nullptr);
}
