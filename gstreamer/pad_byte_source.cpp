/*
 * Serves the component's byte reads by pulling ranges from the peer of a sink pad it holds a
 * reference on, and answers length and seekability by querying that peer in bytes.
 */
#include "gstreamer/pad_byte_source.h"

PadByteSource::PadByteSource(GstPad* sink_pad) : pad_(GST_PAD(gst_object_ref(sink_pad))) {}

PadByteSource::~PadByteSource() { gst_object_unref(pad_); }

// A stream of unknown length cannot be opened: the reader checks the end.
HRESULT UpstreamLength(GstPad* sink_pad, std::int64_t* length) {
  if (!length) return E_POINTER;
  gint64 bytes = -1;
  // A failed query or a negative duration means the length is unknown, and the stream is refused.
  if (!gst_pad_peer_query_duration(sink_pad, GST_FORMAT_BYTES, &bytes) || bytes < 0)
    return HResultFromWin32(ERROR_INVALID_DATA);
  *length = bytes;
  return S_OK;
}

bool UpstreamSeeks(GstPad* sink_pad) {
  GstQuery* query = gst_query_new_seeking(GST_FORMAT_BYTES);
  gboolean seekable = FALSE;
  if (gst_pad_peer_query(sink_pad, query)) gst_query_parse_seeking(query, nullptr, &seekable, nullptr, nullptr);
  gst_query_unref(query);
  return seekable;
}

HRESULT PadByteSource::Length(std::int64_t* length) { return UpstreamLength(pad_, length); }

// A flushing pad (a seek, a stop) ends the read as cancelled, not failed.
HRESULT PadByteSource::ReadAt(std::int64_t position, std::int32_t length, std::uint8_t* buffer, std::int32_t* read) {
  if (!buffer || !read) return E_POINTER;
  *read = 0;
  if (position < 0 || length < 0) return E_INVALIDARG;
  GstBuffer* pulled = nullptr;
  const GstFlowReturn flow =
      gst_pad_pull_range(pad_, static_cast<guint64>(position), static_cast<guint>(length), &pulled);
  // End of stream succeeds with read left at 0.
  if (flow == GST_FLOW_EOS) return S_OK;
  if (flow == GST_FLOW_FLUSHING) return E_ABORT;
  if (flow != GST_FLOW_OK) return HResultFromWin32(ERROR_READ_FAULT);
  // At most length bytes are copied; a shorter pulled buffer, as near the end, gives fewer.
  const gsize got = gst_buffer_extract(pulled, 0, buffer, static_cast<gsize>(length));
  gst_buffer_unref(pulled);
  *read = static_cast<std::int32_t>(got);
  return S_OK;
}
