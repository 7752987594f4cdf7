/*
 * Places a decodebin after a source in a pipeline. For each stream it exposes, it builds a queue,
 * converters and a sink of that stream's kind, or counts the stream as undecodable.
 * AttachDecodeChain stores the pipeline in the DecodeChain and passes that struct to both signal
 * handlers, so the struct must outlive the decoder. OnPadAdded chooses the branch by the prefix of
 * the caps name and links it, while OnUnknownType only counts.
 */
#include "graph/decode_chain.h"

#include <string>

#include "graph/sinks.h"

namespace {

struct Branch {
  StreamKind kind;
  const char* converters[2];
};

constexpr Branch kAudioBranch{StreamKind::Audio, {"audioconvert", "audioresample"}};
// videoscale also makes non-square pixels square for outputs that cannot scale.
constexpr Branch kVideoBranch{StreamKind::Video, {"videoconvert", "videoscale"}};

// queue ! converters ! sink, added to `pipeline` and started; gives its sink pad.
GstPad* AddBranch(GstElement* pipeline, const Branch& branch) {
  // Room for the queue, up to two converters and the sink.
  GstElement* elements[4] = {gst_element_factory_make("queue", nullptr), nullptr, nullptr, nullptr};
  int count = 1;
  for (const char* name : branch.converters) {
    if (name) elements[count++] = gst_element_factory_make(name, nullptr);
  }
  elements[count++] = MakeSink(branch.kind);
  for (int i = 0; i < count; ++i) {
    if (!elements[i]) {
      for (int j = 0; j < count; ++j) {
        // ref_sink takes the floating reference first, so the unref frees elements that were never
        // added to a bin.
        if (elements[j]) gst_object_unref(gst_object_ref_sink(elements[j]));
      }
      return nullptr;
    }
  }
  for (int i = 0; i < count; ++i) gst_bin_add(GST_BIN(pipeline), elements[i]);
  bool linked = true;
  for (int i = 0; linked && i + 1 < count; ++i) linked = gst_element_link(elements[i], elements[i + 1]);
  if (!linked) {
    // Removing the elements from the bin drops the bin's references and discards the partly linked
    // branch.
    for (int i = 0; i < count; ++i) gst_bin_remove(GST_BIN(pipeline), elements[i]);
    return nullptr;
  }
  // Started from the sink back to the queue, so each element is running before data can reach it
  // from upstream.
  for (int i = count - 1; i >= 0; --i) gst_element_sync_state_with_parent(elements[i]);
  // The pad comes back with a reference of its own, which OnPadAdded releases after linking.
  return gst_element_get_static_pad(elements[0], "sink");
}

void OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
  auto& chain = *static_cast<DecodeChain*>(data);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  // A new pad may not have current caps yet; a caps query gives the formats it can offer instead.
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  const std::string type = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  gst_caps_unref(caps);
  // rfind at position 0 is a prefix test: "audio/x-raw" selects the audio branch, while
  // "text/x-raw" selects none.
  const Branch* branch = type.rfind("audio/", 0) == 0   ? &kAudioBranch
                         : type.rfind("video/", 0) == 0 ? &kVideoBranch
                                                        : nullptr;
  GstPad* sink_pad = branch ? AddBranch(chain.pipeline, *branch) : nullptr;
  // A stream counts as rendered only when a branch was built and its pad linked; every other
  // outcome counts as undecodable.
  if (sink_pad && gst_pad_link(pad, sink_pad) == GST_PAD_LINK_OK)
    ++chain.rendered_streams;
  else
    ++chain.undecodable_streams;
  if (sink_pad) gst_object_unref(sink_pad);
}

void OnUnknownType(GstElement*, GstPad*, GstCaps*, gpointer data) {
  ++static_cast<DecodeChain*>(data)->undecodable_streams;
}

}  // namespace

bool AttachDecodeChain(GstElement* pipeline, GstElement* source, DecodeChain& chain) {
  GstElement* decoder = gst_element_factory_make("decodebin", nullptr);
  if (!decoder) return false;
  chain.pipeline = pipeline;
  g_signal_connect(decoder, "pad-added", G_CALLBACK(OnPadAdded), &chain);
  g_signal_connect(decoder, "unknown-type", G_CALLBACK(OnUnknownType), &chain);
  gst_bin_add(GST_BIN(pipeline), decoder);
  // Linking comes last, after both handlers are connected, so they are in place before the decoder
  // can produce pads.
  return gst_element_link(source, decoder);
}
