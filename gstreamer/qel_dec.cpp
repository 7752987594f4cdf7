#include "gstreamer/qel_dec.h"

#include <gst/base/gsttypefindhelper.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "client/failure_place.h"
#include "client/protected_stream.h"
#include "com/apartment.h"
#include "contracts/qel_names.h"
#include "gstreamer/element_key.h"
#include "gstreamer/pad_byte_source.h"
#include "gstreamer/pin_src.h"
#include "gstreamer/stream_byte_source.h"

GST_DEBUG_CATEGORY_STATIC(gst_qel_dec_debug);
#define GST_CAT_DEFAULT gst_qel_dec_debug

namespace {

// What is pushed at a time, as filesrc pushes: some demuxers go on parsing
// only when the next block comes.
constexpr guint kPushBlockSize = 4096;

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(QEL_MEDIA_TYPE));
GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

// The type finder looks this far into a stream that is pushed.
constexpr guint kTypeFindLength = 64 * 1024;

// What the streaming side keeps. Pad activation sets the task's pad and
// upstream under both pads' stream locks, one of which the task and
// upstream's pushes hold, and under the handover lock, which a seek takes
// to find them; the task's other fields are touched by the task, by
// activation and by seeks, under the task pad's stream lock.
struct Stream {
  std::mutex handover_lock;
  GstPad* task_pad = nullptr;         // the sink pad's when upstream is pulled, else the source pad's
  ComRef<StreamByteSource> upstream;  // when upstream pushes
  ProtectedStream opened;
  std::atomic<bool> is_open = false;
  std::atomic<guint64> plain_length = 0;
  guint64 position = 0;  // the next byte pushed downstream
  bool need_segment = true;
  HRESULT start_status = S_OK;  // of the type finder's read at the start
};

}  // namespace

struct _GstQelDec {
  GstElement parent;
  GstPad* sink;
  GstPad* src;
  gchar* key_file;  // under the fields lock
  Stream* stream;
};

enum { PROP_0, PROP_KEY_FILE };

G_DEFINE_TYPE_WITH_CODE(GstQelDec, gst_qel_dec, GST_TYPE_ELEMENT,
                        GST_DEBUG_CATEGORY_INIT(gst_qel_dec_debug, "qeldec", 0, "protected media decryptor"))

static std::mutex& gst_qel_dec_fields_lock() {
  static std::mutex lock;
  return lock;
}

// "clip.avi" of ".../clip.avi.qel" upstream, as a hint to the type finder.
static std::string gst_qel_dec_plain_extension(GstQelDec* self) {
  GstQuery* query = gst_query_new_uri();
  std::string extension;
  if (gst_pad_peer_query(self->sink, query)) {
    gchar* uri = nullptr;
    gst_query_parse_uri(query, &uri);
    std::string name = uri ? uri : "";
    g_free(uri);
    if (name.ends_with(kQelSuffix)) name.resize(name.size() - kQelSuffixLength);
    const auto dot = name.find_last_of("./");
    if (dot != std::string::npos && name[dot] == '.') extension = name.substr(dot + 1);
  }
  gst_query_unref(query);
  return extension;
}

static HRESULT gst_qel_dec_read(GstQelDec* self, guint64 offset, guint length, GstBuffer** buffer) {
  GstBuffer* out = gst_buffer_new_allocate(nullptr, length, nullptr);
  GstMapInfo map;
  gst_buffer_map(out, &map, GST_MAP_WRITE);
  std::int32_t read = 0;
  const HRESULT hr = self->stream->opened.reader->SyncRead(static_cast<std::int64_t>(offset),
                                                           static_cast<std::int32_t>(length), map.data, &read);
  gst_buffer_unmap(out, &map);
  if (FAILED(hr) || read == 0) {
    gst_buffer_unref(out);
    return FAILED(hr) ? hr : S_FALSE;
  }
  gst_buffer_resize(out, 0, read);
  GST_BUFFER_OFFSET(out) = offset;
  GST_BUFFER_OFFSET_END(out) = offset + static_cast<guint64>(read);
  *buffer = out;
  return S_OK;
}

// A failed read or unlock names the chunk where the stream failed.
static void gst_qel_dec_post_read_error(GstQelDec* self, HRESULT hr) {
  gst_qel_post_status_error(GST_ELEMENT(self), hr, {}, DescribeFailurePlace(self->stream->opened.filter.Get(), hr));
}

// The type finder goes on without what it cannot read; what the start says
// is kept, since every type finder needs it.
static GstFlowReturn gst_qel_dec_type_find_range(GstObject* object, GstObject*, guint64 offset, guint length,
                                                 GstBuffer** buffer) {
  auto* self = GST_QEL_DEC(object);
  const HRESULT hr = gst_qel_dec_read(self, offset, length, buffer);
  if (offset == 0) self->stream->start_status = hr;
  return hr == S_OK ? GST_FLOW_OK : GST_FLOW_EOS;
}

// Without the file's length upstream (a server that sends none) nothing of
// the file can be checked; the status alone would say only "invalid data".
static std::string gst_qel_dec_open_failure_text(GstQelDec* self, HRESULT hr) {
  std::int64_t length = 0;
  if (hr != HResultFromWin32(ERROR_INVALID_DATA) || SUCCEEDED(UpstreamLength(self->sink, &length))) return {};
  return "The server (or the element before qeldec) does not give the file's length.";
}

// Loads the upstream bytes into the component and opens them with the
// stored identities or the first key that fits.
static bool gst_qel_dec_open(GstQelDec* self) {
  std::unique_lock hold(gst_qel_dec_fields_lock());
  const std::string key_file = self->key_file ? self->key_file : "";
  hold.unlock();
  Stream& stream = *self->stream;
  CoInitialize();  // to activate the component; its objects are free-threaded
  ComRef<PadByteSource> pulled;
  if (!stream.upstream) pulled = MakeComObject<PadByteSource>(self->sink);
  IByteSource* bytes = stream.upstream ? static_cast<IByteSource*>(stream.upstream.Get()) : pulled.Get();
  HRESULT hr = LoadProtectedByteSource(bytes, stream.opened);
  CoUninitialize();
  bool posted = false;
  if (SUCCEEDED(hr)) {
    const KnownKeyUnlocks unlocks{[&](const std::vector<X25519Bytes>& identities) {
                                    GST_DEBUG_OBJECT(self, "trying the stored identities");
                                    return UnlockProtectedStreamWithIdentities(identities, stream.opened);
                                  },
                                  [&](std::string_view key) {
                                    GST_DEBUG_OBJECT(self, "deriving the key");
                                    return UnlockProtectedStream(key, stream.opened);
                                  }};
    hr = UnlockWithElementKeys(GST_ELEMENT(self), key_file, unlocks, posted);
  }
  std::int64_t total = 0, available = 0;
  if (SUCCEEDED(hr)) hr = stream.opened.reader->Length(&total, &available);
  if (FAILED(hr)) {
    if (!posted && hr != E_ABORT)
      gst_qel_post_status_error(GST_ELEMENT(self), hr, gst_qel_dec_open_failure_text(self, hr),
                                DescribeFailurePlace(stream.opened.filter.Get(), hr));
    stream.opened = {};
    return false;
  }
  stream.plain_length = static_cast<guint64>(total);
  stream.is_open = true;
  return true;
}

// What the plain stream is: found by reading where the type finders like
// when upstream is pulled, and from its start alone when upstream pushes,
// where each read elsewhere would be a seek upstream.
static GstCaps* gst_qel_dec_find_type(GstQelDec* self) {
  const std::string found_extension = gst_qel_dec_plain_extension(self);
  const gchar* extension = found_extension.empty() ? nullptr : found_extension.c_str();
  GstTypeFindProbability probability = GST_TYPE_FIND_NONE;
  const guint64 length = self->stream->plain_length;
  if (!self->stream->upstream)
    return gst_type_find_helper_get_range(GST_OBJECT(self), nullptr, gst_qel_dec_type_find_range, length, extension,
                                          &probability);
  GstBuffer* start = nullptr;
  self->stream->start_status =
      gst_qel_dec_read(self, 0, static_cast<guint>(std::min<guint64>(kTypeFindLength, length)), &start);
  if (self->stream->start_status != S_OK) return nullptr;
  GstCaps* caps = gst_type_find_helper_for_buffer_with_extension(GST_OBJECT(self), start, extension, &probability);
  gst_buffer_unref(start);
  return caps;
}

// The plain stream's type, told downstream before any byte.
static bool gst_qel_dec_announce(GstQelDec* self) {
  GstCaps* caps = gst_qel_dec_find_type(self);
  const HRESULT start_status = self->stream->start_status;
  if (!caps && FAILED(start_status)) {
    if (start_status != E_ABORT) gst_qel_dec_post_read_error(self, start_status);
    return false;
  }
  if (!caps) {
    GST_ELEMENT_ERROR(self, STREAM, TYPE_NOT_FOUND, ("The protected stream's media type could not be found."),
                      (nullptr));
    return false;
  }
  gchar* stream_id = gst_pad_create_stream_id(self->src, GST_ELEMENT(self), nullptr);
  gst_pad_push_event(self->src, gst_event_new_stream_start(stream_id));
  g_free(stream_id);
  gst_pad_push_event(self->src, gst_event_new_caps(caps));
  gst_caps_unref(caps);
  return true;
}

// Pushes the next block downstream, for a downstream that does not pull.
static GstFlowReturn gst_qel_dec_push_next(GstQelDec* self) {
  Stream& stream = *self->stream;
  if (stream.need_segment) {
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_BYTES);
    segment.start = segment.time = segment.position = stream.position;
    segment.duration = stream.plain_length;
    gst_pad_push_event(self->src, gst_event_new_segment(&segment));
    stream.need_segment = false;
  }
  if (stream.position >= stream.plain_length) return GST_FLOW_EOS;
  const auto length = static_cast<guint>(std::min<guint64>(kPushBlockSize, stream.plain_length - stream.position));
  GstBuffer* buffer = nullptr;
  const HRESULT hr = gst_qel_dec_read(self, stream.position, length, &buffer);
  if (hr == E_ABORT) return GST_FLOW_FLUSHING;
  if (FAILED(hr)) {
    gst_qel_dec_post_read_error(self, hr);
    return GST_FLOW_ERROR;
  }
  if (hr != S_OK) return GST_FLOW_EOS;
  stream.position += gst_buffer_get_size(buffer);
  return gst_pad_push(self->src, buffer);
}

static bool gst_qel_dec_pulled_downstream(GstQelDec* self) {
  GST_OBJECT_LOCK(self->src);
  const bool pulled = GST_PAD_MODE(self->src) == GST_PAD_MODE_PULL;
  GST_OBJECT_UNLOCK(self->src);
  return pulled;
}

// decodebin drops what an element posts while it is still plugging it,
// which it marks by locking the element's state: an error found that early
// would reach the user as "general stream error" instead of what failed.
static void gst_qel_dec_wait_until_plugged(GstQelDec* self) {
  constexpr int kMaxWaitMs = 2000;
  for (int waited = 0; waited < kMaxWaitMs && gst_element_is_locked_state(GST_ELEMENT(self)); ++waited) g_usleep(1000);
}

static void gst_qel_dec_loop(GstQelDec* self) {
  GstPad* pad = self->stream->task_pad;
  if (!self->stream->is_open) {
    gst_qel_dec_wait_until_plugged(self);
    if (!(gst_qel_dec_open(self) && gst_qel_dec_announce(self))) {
      gst_pad_push_event(self->src, gst_event_new_eos());
      gst_pad_pause_task(pad);
      return;
    }
  }
  // A downstream that pulls needs nothing pushed.
  if (gst_qel_dec_pulled_downstream(self)) {
    gst_pad_pause_task(pad);
    return;
  }
  const GstFlowReturn flow = gst_qel_dec_push_next(self);
  if (flow == GST_FLOW_OK) return;
  GST_DEBUG_OBJECT(self, "pausing at %" G_GUINT64_FORMAT ": %s", self->stream->position, gst_flow_get_name(flow));
  gst_pad_pause_task(pad);
  if (flow == GST_FLOW_EOS) {
    gst_pad_push_event(self->src, gst_event_new_eos());
  } else if (flow == GST_FLOW_NOT_LINKED || flow < GST_FLOW_EOS) {
    if (flow != GST_FLOW_ERROR) GST_ELEMENT_FLOW_ERROR(self, flow);
    gst_pad_push_event(self->src, gst_event_new_eos());
  }
}

static gboolean gst_qel_dec_start_task(GstQelDec* self, GstPad* task_pad) {
  return gst_pad_start_task(task_pad, reinterpret_cast<GstTaskFunction>(gst_qel_dec_loop), self, nullptr);
}

// Holds both pads' stream locks: no task and no push from upstream runs.
class BothStreamLocks {
 public:
  explicit BothStreamLocks(GstQelDec* self) : self_(self) {
    GST_PAD_STREAM_LOCK(self_->sink);
    GST_PAD_STREAM_LOCK(self_->src);
  }
  ~BothStreamLocks() {
    GST_PAD_STREAM_UNLOCK(self_->src);
    GST_PAD_STREAM_UNLOCK(self_->sink);
  }
  BothStreamLocks(const BothStreamLocks&) = delete;
  BothStreamLocks& operator=(const BothStreamLocks&) = delete;

 private:
  GstQelDec* const self_;
};

// Upstream is pulled where it offers random access, as filesrc does.
static gboolean gst_qel_dec_sink_activate(GstPad* pad, GstObject*) {
  GstQuery* query = gst_query_new_scheduling();
  const bool pull = gst_pad_peer_query(pad, query) &&
                    gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL, GST_SCHEDULING_FLAG_SEEKABLE);
  gst_query_unref(query);
  return gst_pad_activate_mode(pad, pull ? GST_PAD_MODE_PULL : GST_PAD_MODE_PUSH, TRUE);
}

static gboolean gst_qel_dec_sink_activate_mode(GstPad* pad, GstObject* parent, GstPadMode mode, gboolean active) {
  auto* self = GST_QEL_DEC(parent);
  Stream& stream = *self->stream;
  if (active) {
    GstPad* task_pad = mode == GST_PAD_MODE_PUSH ? self->src : pad;
    {
      BothStreamLocks hold(self);
      std::lock_guard handing_over(stream.handover_lock);
      stream.upstream = mode == GST_PAD_MODE_PUSH ? MakeComObject<StreamByteSource>(pad) : nullptr;
      stream.task_pad = task_pad;
    }
    return gst_qel_dec_start_task(self, task_pad);
  }
  // Upstream's push under way and the task end once their reads are cut
  // short; then nothing uses the stream while it is cleared.
  if (stream.upstream) {
    stream.upstream->StartFlush();
    stream.upstream->Interrupt();
  }
  const gboolean stopped = gst_pad_stop_task(stream.task_pad);
  BothStreamLocks hold(self);
  std::lock_guard handing_over(stream.handover_lock);
  stream.opened = {};
  stream.upstream = nullptr;
  stream.task_pad = nullptr;
  stream.is_open = false;
  stream.position = 0;
  stream.start_status = S_OK;
  stream.need_segment = true;
  return stopped;
}

static GstFlowReturn gst_qel_dec_sink_chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
  const GstFlowReturn flow = GST_QEL_DEC(parent)->stream->upstream->Take(buffer);
  gst_buffer_unref(buffer);
  return flow;
}

// Upstream's events stay here: downstream is told of the plain stream.
static gboolean gst_qel_dec_sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  StreamByteSource* upstream = GST_QEL_DEC(parent)->stream->upstream.Get();
  if (!upstream) return gst_pad_event_default(pad, parent, event);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_START:
      upstream->StartFlush();
      break;
    case GST_EVENT_FLUSH_STOP:
      upstream->StopFlush();
      break;
    case GST_EVENT_SEGMENT: {
      const GstSegment* segment = nullptr;
      gst_event_parse_segment(event, &segment);
      upstream->StartSegment(segment->format == GST_FORMAT_BYTES ? segment->start : 0);
      break;
    }
    case GST_EVENT_EOS:
      upstream->End();
      break;
    default:
      break;
  }
  gst_event_unref(event);
  return TRUE;
}

// Downstream may pull only while upstream can be pulled.
static gboolean gst_qel_dec_src_activate_mode(GstPad*, GstObject* parent, GstPadMode mode, gboolean) {
  return mode == GST_PAD_MODE_PUSH || GST_PAD_MODE(GST_QEL_DEC(parent)->sink) == GST_PAD_MODE_PULL;
}

static GstFlowReturn gst_qel_dec_src_get_range(GstPad*, GstObject* parent, guint64 offset, guint length,
                                               GstBuffer** buffer) {
  auto* self = GST_QEL_DEC(parent);
  if (!self->stream->is_open) return GST_FLOW_FLUSHING;
  GstBuffer* read = nullptr;
  const HRESULT hr = gst_qel_dec_read(self, offset, length, &read);
  if (hr == E_ABORT) return GST_FLOW_FLUSHING;
  if (FAILED(hr)) {
    gst_qel_dec_post_read_error(self, hr);
    return GST_FLOW_ERROR;
  }
  if (hr != S_OK) return GST_FLOW_EOS;
  if (*buffer) {
    gst_buffer_copy_into(*buffer, read, GST_BUFFER_COPY_MEMORY, 0, -1);
    gst_buffer_unref(read);
  } else {
    *buffer = read;
  }
  return GST_FLOW_OK;
}

// A byte seek of a downstream that does not pull: from the block that
// holds it, as filesrc does. A read waiting on upstream is cut short.
static gboolean gst_qel_dec_seek(GstQelDec* self, GstEvent* event) {
  gdouble rate = 1.0;
  GstFormat format = GST_FORMAT_UNDEFINED;
  GstSeekFlags flags = GST_SEEK_FLAG_NONE;
  GstSeekType start_type = GST_SEEK_TYPE_NONE, stop_type = GST_SEEK_TYPE_NONE;
  gint64 start = 0, stop = 0;
  gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  gst_event_unref(event);
  GST_DEBUG_OBJECT(self, "seek to %" G_GINT64_FORMAT " in %s", start, gst_format_get_name(format));
  if (format != GST_FORMAT_BYTES || rate <= 0 || start_type != GST_SEEK_TYPE_SET || start < 0) return FALSE;
  Stream& stream = *self->stream;
  GstPad* task_pad = nullptr;
  ComRef<StreamByteSource> upstream;
  {
    std::lock_guard handing_over(stream.handover_lock);
    task_pad = stream.task_pad;
    upstream = stream.upstream;
  }
  // Upstream that takes no seek can only stream on from the start.
  if (!task_pad || (upstream && !UpstreamSeeks(self->sink))) return FALSE;
  const bool flush = flags & GST_SEEK_FLAG_FLUSH;
  if (flush) gst_pad_push_event(self->src, gst_event_new_flush_start());
  if (upstream) upstream->Interrupt();
  gst_pad_pause_task(task_pad);
  GST_PAD_STREAM_LOCK(task_pad);
  if (upstream) upstream->Resume();
  if (flush) gst_pad_push_event(self->src, gst_event_new_flush_stop(TRUE));
  stream.position = static_cast<guint64>(start);
  stream.need_segment = true;
  GST_PAD_STREAM_UNLOCK(task_pad);
  return gst_qel_dec_start_task(self, task_pad);
}

static gboolean gst_qel_dec_src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  auto* self = GST_QEL_DEC(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) return gst_qel_dec_seek(self, event);
  return gst_pad_event_default(pad, parent, event);
}

static gboolean gst_qel_dec_src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
  auto* self = GST_QEL_DEC(parent);
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_SCHEDULING:
      gst_query_set_scheduling(query, GST_SCHEDULING_FLAG_SEEKABLE, 1, -1, 0);
      gst_query_add_scheduling_mode(query, GST_PAD_MODE_PUSH);
      if (GST_PAD_MODE(self->sink) == GST_PAD_MODE_PULL) gst_query_add_scheduling_mode(query, GST_PAD_MODE_PULL);
      return TRUE;
    case GST_QUERY_DURATION: {
      GstFormat format = GST_FORMAT_UNDEFINED;
      gst_query_parse_duration(query, &format, nullptr);
      if (format != GST_FORMAT_BYTES || !self->stream->is_open) return FALSE;
      gst_query_set_duration(query, format, static_cast<gint64>(self->stream->plain_length));
      return TRUE;
    }
    case GST_QUERY_SEEKING: {
      GstFormat format = GST_FORMAT_UNDEFINED;
      gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
      if (format != GST_FORMAT_BYTES) return FALSE;
      const bool seekable = GST_PAD_MODE(self->sink) == GST_PAD_MODE_PULL || UpstreamSeeks(self->sink);
      gst_query_set_seeking(query, format, seekable, 0, static_cast<gint64>(self->stream->plain_length));
      return TRUE;
    }
    default:
      return gst_pad_query_default(pad, parent, query);
  }
}

static void gst_qel_dec_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  auto* self = GST_QEL_DEC(object);
  if (id != PROP_KEY_FILE) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  std::lock_guard hold(gst_qel_dec_fields_lock());
  g_free(self->key_file);
  self->key_file = g_value_dup_string(value);
}

static void gst_qel_dec_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  auto* self = GST_QEL_DEC(object);
  if (id != PROP_KEY_FILE) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  std::lock_guard hold(gst_qel_dec_fields_lock());
  g_value_set_string(value, self->key_file);
}

static void gst_qel_dec_finalize(GObject* object) {
  auto* self = GST_QEL_DEC(object);
  delete self->stream;
  g_free(self->key_file);
  G_OBJECT_CLASS(gst_qel_dec_parent_class)->finalize(object);
}

// Stopping deactivates the source pad first, which waits for the task: a
// read of the task that waits on upstream, which may have failed and will
// send nothing more (a server that refused a range), is cut short first.
static GstStateChangeReturn gst_qel_dec_change_state(GstElement* element, GstStateChange transition) {
  auto* self = GST_QEL_DEC(element);
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    ComRef<StreamByteSource> upstream;
    {
      std::lock_guard handing_over(self->stream->handover_lock);
      upstream = self->stream->upstream;
    }
    if (upstream) upstream->Interrupt();
  }
  return GST_ELEMENT_CLASS(gst_qel_dec_parent_class)->change_state(element, transition);
}

static void gst_qel_dec_class_init(GstQelDecClass* klass) {
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = gst_qel_dec_set_property;
  object_class->get_property = gst_qel_dec_get_property;
  object_class->finalize = gst_qel_dec_finalize;
  g_object_class_install_property(object_class, PROP_KEY_FILE, KeyFileProperty());
  auto* element_class = GST_ELEMENT_CLASS(klass);
  element_class->change_state = gst_qel_dec_change_state;
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "Protected media decryptor", "Decryptor",
                                        "Decrypts a protected media stream (.qel)", "qel");
}

static void gst_qel_dec_init(GstQelDec* self) {
  self->stream = new Stream;
  self->sink = gst_pad_new_from_static_template(&sink_template, "sink");
  gst_pad_set_activate_function(self->sink, gst_qel_dec_sink_activate);
  gst_pad_set_activatemode_function(self->sink, gst_qel_dec_sink_activate_mode);
  gst_pad_set_chain_function(self->sink, gst_qel_dec_sink_chain);
  gst_pad_set_event_function(self->sink, gst_qel_dec_sink_event);
  gst_element_add_pad(GST_ELEMENT(self), self->sink);
  self->src = gst_pad_new_from_static_template(&src_template, "src");
  gst_pad_set_activatemode_function(self->src, gst_qel_dec_src_activate_mode);
  gst_pad_set_getrange_function(self->src, gst_qel_dec_src_get_range);
  gst_pad_set_event_function(self->src, gst_qel_dec_src_event);
  gst_pad_set_query_function(self->src, gst_qel_dec_src_query);
  gst_element_add_pad(GST_ELEMENT(self), self->src);
}
