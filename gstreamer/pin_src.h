#pragma once
// qelpinsrc: a GStreamer source element that pulls its bytes from a
// byte-stream reader, with random access (pull mode), so that demuxers read
// indexes and seek as they do with filesrc. Subclasses may supply the reader
// when they start.
#include <gst/base/gstbasesrc.h>

#include <string>

#include "contracts/filter_interfaces.h"

G_BEGIN_DECLS

#define GST_TYPE_QEL_PIN_SRC (gst_qel_pin_src_get_type())
G_DECLARE_DERIVABLE_TYPE(GstQelPinSrc, gst_qel_pin_src, GST, QEL_PIN_SRC, GstBaseSrc)

struct _GstQelPinSrcClass {
  GstBaseSrcClass parent_class;
};

G_END_DECLS

// A new element reading from `reader`, which it holds a reference to.
GstElement* gst_qel_pin_src_new(IByteStreamReader* reader);

// Replaces the reader (taking a reference), or drops it for none; only while
// the element does not stream.
void gst_qel_pin_src_set_reader(GstQelPinSrc* self, IByteStreamReader* reader);

// Posts `element`'s error for a failed status of a reader or the component:
// STREAM/DECRYPT_NOKEY without a key, STREAM/DECRYPT for a wrong key or
// damaged data, RESOURCE/NOT_FOUND or OPEN_READ for a file that is missing,
// denied, a folder or not a regular file, RESOURCE/READ otherwise. The text
// is `text`, or else the status's own; the status itself travels in the
// message's details, and `place`, where the stream failed, in its debug text.
void gst_qel_post_status_error(GstElement* element, HRESULT status, const std::string& text = {},
                               const std::string& place = {});

// The status an error message of this element carries; S_OK for any other
// message.
HRESULT gst_qel_pin_src_error_status(GstMessage* error);
