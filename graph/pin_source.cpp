/*
 * Defines a GStreamer base source whose bytes come from a held IByteStreamReader: the base class
 * asks for the total size and for blocks at given offsets, and Fill reads each block synchronously
 * from the reader. A failed read is kept in read_status, so PinSourceReadStatus can give the
 * reader's own status after the element error is posted. NewPinSource takes a reference on the
 * reader, and Finalize gives it back.
 */
#include "graph/pin_source.h"

#include <atomic>

#include "com/status_text.h"

struct _QelPinSource {
  GstBaseSrc parent;
  IByteStreamReader* reader;
  // Written by the streaming thread in Fill and read by whoever asks for the status, hence atomic.
  std::atomic<HRESULT> read_status;
};

G_DEFINE_TYPE(QelPinSource, qel_pin_source, GST_TYPE_BASE_SRC)

namespace {

constexpr guint kBlockSize = 64 * 1024;

GstStaticPadTemplate source_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

gboolean IsSeekable(GstBaseSrc*) { return TRUE; }

gboolean GetSize(GstBaseSrc* base, guint64* size) {
  std::int64_t total = 0, available = 0;
  // Only the total length becomes the size; the available count is not looked at.
  if (FAILED(QEL_PIN_SOURCE(base)->reader->Length(&total, &available))) return FALSE;
  *size = static_cast<guint64>(total);
  return TRUE;
}

GstFlowReturn Fill(GstBaseSrc* base, guint64 offset, guint length, GstBuffer* buffer) {
  auto* self = QEL_PIN_SOURCE(base);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) return GST_FLOW_ERROR;
  std::int32_t read = 0;
  const HRESULT hr =
      self->reader->SyncRead(static_cast<std::int64_t>(offset), static_cast<std::int32_t>(length), map.data, &read);
  gst_buffer_unmap(buffer, &map);
  if (FAILED(hr)) {
    // Set before the error is posted, so that the status is in place when the error message is
    // handled.
    self->read_status = hr;
    GST_ELEMENT_ERROR(self, RESOURCE, READ, ("%s", DescribeStatus(hr).c_str()), (nullptr));
    return GST_FLOW_ERROR;
  }
  // A read that returns nothing at this offset ends the stream.
  if (read == 0) return GST_FLOW_EOS;
  // A short read shrinks the buffer to the bytes actually read, for example 10,000 of a
  // 65,536-byte block.
  gst_buffer_resize(buffer, 0, read);
  return GST_FLOW_OK;
}

void Finalize(GObject* object) {
  auto* self = QEL_PIN_SOURCE(object);
  if (self->reader) self->reader->Release();
  G_OBJECT_CLASS(qel_pin_source_parent_class)->finalize(object);
}

}  // namespace

static void qel_pin_source_class_init(QelPinSourceClass* klass) {
  auto* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element_class, &source_template);
  gst_element_class_set_static_metadata(element_class, "Pin source", "Source", "Reads a filter pin's byte stream",
                                        "qel");
  auto* base_class = GST_BASE_SRC_CLASS(klass);
  base_class->is_seekable = IsSeekable;
  base_class->get_size = GetSize;
  base_class->fill = Fill;
  G_OBJECT_CLASS(klass)->finalize = Finalize;
}

static void qel_pin_source_init(QelPinSource* self) {
  self->reader = nullptr;
  self->read_status = S_OK;
  // Each read the base class makes on its own asks for 64 KiB.
  gst_base_src_set_blocksize(GST_BASE_SRC(self), kBlockSize);
}

GstElement* NewPinSource(IByteStreamReader* reader) {
  auto* self = QEL_PIN_SOURCE(g_object_new(QEL_TYPE_PIN_SOURCE, nullptr));
  reader->AddRef();
  self->reader = reader;
  return GST_ELEMENT(self);
}

HRESULT PinSourceReadStatus(GstElement* source) { return QEL_PIN_SOURCE(source)->read_status; }
