#pragma once
// qeldec: decrypts a protected media stream (application/x-qel) from any
// upstream element, so that decodebin and playbin play a .qel from a
// file:// address as they play the plain file. Its output's type is found
// by the type finder. With an upstream that offers random access (filesrc,
// giosrc) it offers random access downstream too, so demuxers read indexes
// and seek as with the plain file. It decrypts through the component, with
// the key its file names (element_key.h).
#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_QEL_DEC (gst_qel_dec_get_type())
G_DECLARE_FINAL_TYPE(GstQelDec, gst_qel_dec, GST, QEL_DEC, GstElement)

G_END_DECLS
