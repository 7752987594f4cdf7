#pragma once
// A GStreamer source element that pulls its bytes from a pin's byte-stream
// reader, with random access so that demuxers can seek.
#include <gst/base/gstbasesrc.h>

#include "contracts/filter_interfaces.h"

G_BEGIN_DECLS
#define QEL_TYPE_PIN_SOURCE (qel_pin_source_get_type())
G_DECLARE_FINAL_TYPE(QelPinSource, qel_pin_source, QEL, PIN_SOURCE, GstBaseSrc)
G_END_DECLS

// A new element reading from `reader`, which it holds a reference to.
GstElement* NewPinSource(IByteStreamReader* reader);
// The status of the read that failed, or S_OK.
HRESULT PinSourceReadStatus(GstElement* source);
