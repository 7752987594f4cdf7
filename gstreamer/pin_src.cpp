/*
 * A GStreamer base-source element that hands a pipeline bytes from a held IByteStreamReader by
 * random-access reads at any offset. Start checks that a reader is set and caches its length once;
 * get_size answers from that cache; fill reads each requested block at its offset. A failed read
 * becomes a posted error carrying the reader's status, except past offset zero while a type finder
 * is still probing, where it ends the stream instead. gst_qel_post_status_error maps statuses onto
 * GStreamer error domains and codes, and gst_qel_pin_src_error_status reads the raw status back
 * from such a message.
 */
#include "gstreamer/pin_src.h"

#include <string>

#include "client/failure_place.h"
#include "com/status_text.h"
#include "contracts/zr_crypto_status.h"

GST_DEBUG_CATEGORY_STATIC(gst_qel_pin_src_debug);
#define GST_CAT_DEFAULT gst_qel_pin_src_debug

namespace {

// What basesrc asks of the reader at a time: one chunk.
constexpr guint kReadBlockSize = 64 * 1024;
// Key of the int field in an error message's details that holds the raw status; posting and
// reading back must use the same name.
constexpr char kStatusField[] = "qel-status";

// Per-instance data of the element; the reader's reference is taken by gst_qel_pin_src_set_reader
// and dropped at finalize through the same function.
struct GstQelPinSrcPrivate {
  IByteStreamReader* reader;
  // Asked once per start: the base class asks often.
  bool has_length;
  guint64 length;
};

GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

}  // namespace

G_DEFINE_TYPE_WITH_CODE(GstQelPinSrc, gst_qel_pin_src, GST_TYPE_BASE_SRC,
                        G_ADD_PRIVATE(GstQelPinSrc)
                            GST_DEBUG_CATEGORY_INIT(gst_qel_pin_src_debug, "qelpinsrc", 0, "byte-stream reader source"))

static IByteStreamReader* gst_qel_pin_src_reader(GstQelPinSrc* self) {
  return static_cast<GstQelPinSrcPrivate*>(gst_qel_pin_src_get_instance_private(self))->reader;
}

void gst_qel_pin_src_set_reader(GstQelPinSrc* self, IByteStreamReader* reader) {
  auto* priv = static_cast<GstQelPinSrcPrivate*>(gst_qel_pin_src_get_instance_private(self));
  // AddRef comes before Release so that setting the reader already held never drops its last
  // reference before the new one is taken.
  if (reader) reader->AddRef();
  if (priv->reader) priv->reader->Release();
  priv->reader = reader;
}

GstElement* gst_qel_pin_src_new(IByteStreamReader* reader) {
  auto* self = GST_QEL_PIN_SRC(g_object_new(GST_TYPE_QEL_PIN_SRC, nullptr));
  gst_qel_pin_src_set_reader(self, reader);
  return GST_ELEMENT(self);
}

void gst_qel_post_status_error(GstElement* element, HRESULT status, const std::string& text, const std::string& place) {
  GQuark domain = GST_RESOURCE_ERROR;
  gint code = GST_RESOURCE_ERROR_READ;
  // Statuses not listed here keep RESOURCE/READ; for example a missing path gives
  // RESOURCE/NOT_FOUND and QEL_E_NO_KEY gives STREAM/DECRYPT_NOKEY.
  if (status == HResultFromWin32(ERROR_FILE_NOT_FOUND) || status == HResultFromWin32(ERROR_PATH_NOT_FOUND)) {
    code = GST_RESOURCE_ERROR_NOT_FOUND;
  } else if (status == HResultFromWin32(ERROR_ACCESS_DENIED) || status == HResultFromWin32(ERROR_DIRECTORY) ||
             status == HResultFromWin32(ERROR_INVALID_DATA)) {
    code = GST_RESOURCE_ERROR_OPEN_READ;
  } else if (status == QEL_E_NO_KEY) {
    domain = GST_STREAM_ERROR;
    code = GST_STREAM_ERROR_DECRYPT_NOKEY;
  } else if (status == QEL_E_WRONG_KEY || status == QEL_E_CORRUPT || status == QEL_E_TRUNCATED ||
             status == QEL_E_TRAILING_DATA) {
    domain = GST_STREAM_ERROR;
    code = GST_STREAM_ERROR_DECRYPT;
  }
  GST_WARNING_OBJECT(element, "status 0x%08X", static_cast<unsigned>(status));
  // The user text is `text` or else the status's description; the debug text reads "description
  // (status 0x…)" with ": place" appended only when place is non-empty. Both strings are
  // g_strdup'd because the message call takes ownership of them.
  gst_element_message_full_with_details(
      element, GST_MESSAGE_ERROR, domain, code, g_strdup(text.empty() ? DescribeStatus(status).c_str() : text.c_str()),
      g_strdup_printf("%s (status 0x%08X)%s%s", DescribeStatus(status).c_str(), static_cast<unsigned>(status),
                      place.empty() ? "" : ": ", place.c_str()),
      __FILE__, GST_FUNCTION, __LINE__,
      gst_structure_new("details", kStatusField, G_TYPE_INT, static_cast<gint>(status), nullptr));
}

HRESULT gst_qel_pin_src_error_status(GstMessage* error) {
  // The source check uses the type test, so errors of subclasses count too; messages of other
  // elements and non-error messages give S_OK.
  if (GST_MESSAGE_TYPE(error) != GST_MESSAGE_ERROR || !GST_IS_QEL_PIN_SRC(GST_MESSAGE_SRC(error))) return S_OK;
  const GstStructure* details = nullptr;
  gst_message_parse_error_details(error, &details);
  gint status = S_OK;
  // Details without the status field leave S_OK.
  if (details) gst_structure_get_int(details, kStatusField, &status);
  return status;
}

static gboolean gst_qel_pin_src_start(GstBaseSrc* base) {
  auto* self = GST_QEL_PIN_SRC(base);
  IByteStreamReader* reader = gst_qel_pin_src_reader(self);
  if (!reader) {
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("No stream to read from."), (nullptr));
    return FALSE;
  }
  // A reader that cannot say its length fails its reads instead.
  std::int64_t total = 0, available = 0;
  auto* priv = static_cast<GstQelPinSrcPrivate*>(gst_qel_pin_src_get_instance_private(self));
  // When Length fails, has_length is false and get_size reports the size as unknown; the available
  // count is not kept.
  priv->has_length = SUCCEEDED(reader->Length(&total, &available));
  priv->length = static_cast<guint64>(total);
  return TRUE;
}

// Every read is addressed by offset, so any position can be served.
static gboolean gst_qel_pin_src_is_seekable(GstBaseSrc*) { return TRUE; }

static gboolean gst_qel_pin_src_get_size(GstBaseSrc* base, guint64* size) {
  const auto* priv = static_cast<GstQelPinSrcPrivate*>(gst_qel_pin_src_get_instance_private(GST_QEL_PIN_SRC(base)));
  *size = priv->length;
  return priv->has_length;
}

// True while a type finder pulls to learn what the stream is: it peeks here
// and there (the middle, the end), and a damaged chunk it touched is not yet
// a failure of the stream.
static bool gst_qel_pin_src_type_is_being_found(GstQelPinSrc* self) {
  // Each pad fetched here is a new reference: every step of the loop unrefs the pad it leaves, and
  // a ghost pad without a target ends the walk with null.
  GstPad* peer = gst_pad_get_peer(GST_BASE_SRC_PAD(self));
  // Into the bins (decodebin) to the element that reads.
  while (peer && GST_IS_GHOST_PAD(peer)) {
    GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(peer));
    gst_object_unref(peer);
    peer = target;
  }
  if (!peer) return false;
  GstElement* downstream = gst_pad_get_parent_element(peer);
  gst_object_unref(peer);
  if (!downstream) return false;
  bool finding = false;
  GstElementFactory* factory = gst_element_get_factory(downstream);
  // Only the typefind element counts, and only while its caps property is still unset; once it has
  // caps, damaged reads are real failures again.
  if (factory && g_str_equal(GST_OBJECT_NAME(factory), "typefind")) {
    GstCaps* found = nullptr;
    g_object_get(downstream, "caps", &found, nullptr);
    finding = found == nullptr;
    if (found) gst_caps_unref(found);
  }
  gst_object_unref(downstream);
  return finding;
}

static GstFlowReturn gst_qel_pin_src_fill(GstBaseSrc* base, guint64 offset, guint length, GstBuffer* buffer) {
  auto* self = GST_QEL_PIN_SRC(base);
  GstMapInfo map;
  // A buffer that cannot be mapped fails the flow without posting a message.
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) return GST_FLOW_ERROR;
  std::int32_t read = 0;
  const HRESULT hr = gst_qel_pin_src_reader(self)->SyncRead(static_cast<std::int64_t>(offset),
                                                            static_cast<std::int32_t>(length), map.data, &read);
  gst_buffer_unmap(buffer, &map);
  // The type finder goes on without what lies past the end of the stream,
  // as it does for a short file; any other flow would end the pipeline.
  // Its start is what every type finder needs: a failure there is named.
  if (FAILED(hr) && offset > 0 && gst_qel_pin_src_type_is_being_found(self)) {
    GST_DEBUG_OBJECT(self, "a type finder's read at %" G_GUINT64_FORMAT " met status 0x%08X", offset,
                     static_cast<unsigned>(hr));
    return GST_FLOW_EOS;
  }
  if (FAILED(hr)) {
    gst_qel_post_status_error(GST_ELEMENT(self), hr, {}, DescribeFailurePlace(gst_qel_pin_src_reader(self), hr));
    return GST_FLOW_ERROR;
  }
  // A successful read of zero bytes marks the end of the stream.
  if (read == 0) return GST_FLOW_EOS;
  // The buffer shrinks to what was read: 65536 bytes asked near the end with 1000 returned gives a
  // 1000-byte buffer.
  gst_buffer_resize(buffer, 0, read);
  return GST_FLOW_OK;
}

static void gst_qel_pin_src_finalize(GObject* object) {
  // Releases the held reader before the parent's finalize runs.
  gst_qel_pin_src_set_reader(GST_QEL_PIN_SRC(object), nullptr);
  G_OBJECT_CLASS(gst_qel_pin_src_parent_class)->finalize(object);
}

static void gst_qel_pin_src_class_init(GstQelPinSrcClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = gst_qel_pin_src_finalize;
  auto* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "Byte-stream reader source", "Source",
                                        "Reads the byte stream of a filter's pin, with random access", "qel");
  auto* base_class = GST_BASE_SRC_CLASS(klass);
  base_class->start = GST_DEBUG_FUNCPTR(gst_qel_pin_src_start);
  base_class->is_seekable = GST_DEBUG_FUNCPTR(gst_qel_pin_src_is_seekable);
  base_class->get_size = GST_DEBUG_FUNCPTR(gst_qel_pin_src_get_size);
  base_class->fill = GST_DEBUG_FUNCPTR(gst_qel_pin_src_fill);
}

// Sets basesrc's default request size, the length fill is usually asked for.
static void gst_qel_pin_src_init(GstQelPinSrc* self) { gst_base_src_set_blocksize(GST_BASE_SRC(self), kReadBlockSize); }
