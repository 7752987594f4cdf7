#include "graph/filter_graph.h"

#include <chrono>
#include <utility>

#include "com/activation.h"
#include "com/status_text.h"
#include "contracts/graph_status.h"
#include "gstreamer/pin_src.h"

namespace {

constexpr auto kPrerollTimeout = std::chrono::seconds(30);

// While rendering, a failure that is not the reader's means no chain could
// be built.
HRESULT RenderFailure(HRESULT stream_status) {
  return FAILED(stream_status) && stream_status != QEL_E_STREAM_FAILED ? stream_status : VFW_E_CANNOT_RENDER;
}

std::mutex live_graphs_lock;
int live_graphs = 0;

// Once per process, however many times the layer is started.
void RegisterMediaLayer() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    RegisterStatusTexts(kGraphStatusTexts);
    RegisterBuiltInClass(CLSID_FilterGraph, [](const IID& iid, void** out) {
      return MakeComObject<FilterGraph>()->QueryInterface(iid, out);
    });
    g_thread_pool_set_max_unused_threads(0);  // idle threads end instead of waiting for work
  });
}

}  // namespace

int LiveFilterGraphs() {
  std::lock_guard hold(live_graphs_lock);
  return live_graphs;
}

void StartMediaLayer(int& argc, char**& argv) {
  gst_init(&argc, &argv);
  RegisterMediaLayer();
}

void StartMediaLayer() {
  gst_init(nullptr, nullptr);
  RegisterMediaLayer();
}

FilterGraph::FilterGraph() {
  std::lock_guard hold(live_graphs_lock);
  ++live_graphs;
}

// Stopping the pipeline joins its streaming threads; the pool's idle ones
// end by themselves. Other pipelines of the process are not waited for.
FilterGraph::~FilterGraph() {
  DiscardPipeline();
  std::lock_guard hold(live_graphs_lock);
  --live_graphs;
}

// Compared by identity: the same object may be reached through any of its
// interfaces.
bool FilterGraph::Contains(IBaseFilter* filter) const {
  ComRef<IUnknown> identity;
  if (FAILED(ComRef<IBaseFilter>(filter).As(identity))) return false;
  for (const auto& [name, held] : filters_) {
    ComRef<IUnknown> held_identity;
    if (SUCCEEDED(held.As(held_identity)) && held_identity.Get() == identity.Get()) return true;
  }
  return false;
}

HRESULT FilterGraph::AddFilter(IBaseFilter* filter, const OLECHAR* name) {
  if (!filter || !name) return E_POINTER;
  if (Contains(filter)) return E_INVALIDARG;
  if (filters_.count(name)) return VFW_E_DUPLICATE_NAME;
  filters_.emplace(name, ComRef<IBaseFilter>(filter));
  return S_OK;
}

HRESULT FilterGraph::Render(IPin* pin) {
  if (!pin) return E_POINTER;
  if (pipeline_) return VFW_E_WRONG_STATE;
  ComRef<IBaseFilter> owner;
  HRESULT hr = pin->QueryFilter(owner.Put());
  if (FAILED(hr)) return hr;
  if (!Contains(owner.Get())) return VFW_E_NOT_IN_GRAPH;
  ComRef<IByteStreamReader> reader;
  if (FAILED(ComRef<IPin>(pin).As(reader))) return VFW_E_CANNOT_RENDER;
  std::int64_t total = 0, available = 0;
  hr = reader->Length(&total, &available);
  if (FAILED(hr)) return hr;
  hr = BuildPipeline(reader.Get());
  if (SUCCEEDED(hr)) hr = WaitForPreroll();
  // A graph that could not render holds nothing, as before the call.
  if (FAILED(hr)) DiscardPipeline();
  return hr;
}

void FilterGraph::DiscardPipeline() {
  if (!pipeline_) return;
  // Stopping joins every streaming thread before the pipeline goes.
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  GstBus* bus = gst_element_get_bus(pipeline_);
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  gst_object_unref(pipeline_);
  pipeline_ = nullptr;
  chain_.rendered_streams = chain_.undecodable_streams = 0;
  std::lock_guard hold(bus_lock_);
  prerolled_ = false;
  stream_status_ = S_OK;
}

HRESULT FilterGraph::BuildPipeline(IByteStreamReader* reader) {
  pipeline_ = gst_pipeline_new("filter-graph");
  GstBus* bus = gst_element_get_bus(pipeline_);
  gst_bus_set_sync_handler(bus, &FilterGraph::OnBusMessage, this, nullptr);
  gst_object_unref(bus);
  GstElement* source = gst_qel_pin_src_new(reader);
  gst_bin_add(GST_BIN(pipeline_), source);
  if (!AttachDecodeChain(pipeline_, source, chain_)) return VFW_E_CANNOT_RENDER;
  if (gst_element_set_state(pipeline_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
    return RenderFailure(StreamStatus());
  }
  return S_OK;
}

HRESULT FilterGraph::WaitForPreroll() {
  std::unique_lock hold(bus_lock_);
  if (!bus_changed_.wait_for(hold, kPrerollTimeout, [&] { return prerolled_ || FAILED(stream_status_); })) {
    return VFW_E_TIMEOUT;
  }
  if (FAILED(stream_status_)) return RenderFailure(stream_status_);
  if (chain_.rendered_streams == 0) return VFW_E_CANNOT_RENDER;
  return chain_.undecodable_streams > 0 ? VFW_S_PARTIAL_RENDER : S_OK;
}

namespace {

// A video output says so when the user closes its window: a sink's
// "resource not found".
bool IsClosedWindow(GstMessage* message) {
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  const bool closed = error && error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_NOT_FOUND &&
                      GST_IS_ELEMENT(GST_MESSAGE_SRC(message)) &&
                      GST_OBJECT_FLAG_IS_SET(GST_MESSAGE_SRC(message), GST_ELEMENT_FLAG_SINK);
  if (error) g_error_free(error);
  return closed;
}

}  // namespace

GstBusSyncReply FilterGraph::OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
  auto* self = static_cast<FilterGraph*>(data);
  const GstMessageType type = GST_MESSAGE_TYPE(message);
  if (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_ASYNC_DONE) {
    std::lock_guard hold(self->bus_lock_);
    if (type == GST_MESSAGE_ASYNC_DONE) {
      self->prerolled_ = true;
    } else if (self->window_closed_) {
      // What follows a closed window is the stream stopping for it.
    } else if (IsClosedWindow(message)) {
      self->window_closed_ = true;
    } else if (SUCCEEDED(self->stream_status_)) {
      self->stream_status_ = StreamFailure(message);
    }
    self->bus_changed_.notify_all();
  }
  gst_message_unref(message);
  return GST_BUS_DROP;
}

// A failed read keeps the reader's own status; anything else is a failed
// stream.
HRESULT FilterGraph::StreamFailure(GstMessage* error) {
  const HRESULT read_status = gst_qel_pin_src_error_status(error);
  return FAILED(read_status) ? read_status : QEL_E_STREAM_FAILED;
}

HRESULT FilterGraph::StreamStatus() {
  std::lock_guard hold(bus_lock_);
  return stream_status_;
}

bool FilterGraph::RestartIfHalted(bool failed_too) {
  {
    std::lock_guard hold(bus_lock_);
    const bool halted = window_closed_ || (failed_too && FAILED(stream_status_));
    if (!halted || !pipeline_) return false;
  }
  gst_element_set_state(pipeline_, GST_STATE_READY);  // ends the stream and forgets its position
  std::lock_guard hold(bus_lock_);
  window_closed_ = false;
  stream_status_ = S_OK;
  return true;
}

// A stream's failure is told once, by the next Run or Pause.
HRESULT FilterGraph::TakeStreamStatus() {
  std::lock_guard hold(bus_lock_);
  return std::exchange(stream_status_, S_OK);
}

HRESULT FilterGraph::ChangeState(GstState state) {
  if (const HRESULT hr = TakeStreamStatus(); FAILED(hr)) return hr;
  if (!pipeline_) return S_OK;
  RestartIfHalted(/*failed_too=*/false);
  if (gst_element_set_state(pipeline_, state) == GST_STATE_CHANGE_FAILURE) {
    const HRESULT hr = StreamStatus();
    return FAILED(hr) ? hr : VFW_E_WRONG_STATE;
  }
  return S_OK;
}

HRESULT FilterGraph::Run() { return ChangeState(GST_STATE_PLAYING); }

HRESULT FilterGraph::Pause() { return ChangeState(GST_STATE_PAUSED); }

// Stopped means paused at the start, so the next Run plays from the
// beginning. A stream that failed or lost its window starts again, so a
// stop always works; its status is the stop's own.
HRESULT FilterGraph::Stop() {
  const bool at_start = RestartIfHalted(/*failed_too=*/true);
  if (!pipeline_) return S_OK;
  if (gst_element_set_state(pipeline_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) return VFW_E_WRONG_STATE;
  if (at_start) return S_OK;
  const bool rewound = gst_element_seek_simple(
      pipeline_, GST_FORMAT_TIME, static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0);
  return rewound ? S_OK : E_FAIL;
}
