#pragma once
// qelsrc: plays a protected media file in any GStreamer application. It
// opens the file through the Protected-media component and reads it as
// qelpinsrc does, in pull mode with random access, like filesrc, with the
// key its file names (element_key.h). It also serves qel:// URIs.
#include "gstreamer/pin_src.h"

G_BEGIN_DECLS

#define GST_TYPE_QEL_SRC (gst_qel_src_get_type())
G_DECLARE_FINAL_TYPE(GstQelSrc, gst_qel_src, GST, QEL_SRC, GstQelPinSrc)

G_END_DECLS
