// The GStreamer plugin "qel": the element qelsrc, and a type finder that
// names protected media files by their signature.
#include <cstring>

#include "contracts/ZRCryptoTypes.h"
#include "gstreamer/qel_src.h"

namespace {

void FindProtectedMedia(GstTypeFind* find, gpointer) {
  const guint8* head = gst_type_find_peek(find, 0, sizeof kZRCryptoFileSignature);
  if (head && std::memcmp(head, kZRCryptoFileSignature, sizeof kZRCryptoFileSignature) == 0) {
    GstCaps* caps = gst_caps_new_empty_simple("application/x-qel");
    gst_type_find_suggest(find, GST_TYPE_FIND_MAXIMUM, caps);
    gst_caps_unref(caps);
  }
}

gboolean InitPlugin(GstPlugin* plugin) {
  GstCaps* caps = gst_caps_new_empty_simple("application/x-qel");
  const gboolean found = gst_type_find_register(plugin, "application/x-qel", GST_RANK_PRIMARY, FindProtectedMedia,
                                                "qel", caps, nullptr, nullptr);
  gst_caps_unref(caps);
  return found && gst_element_register(plugin, "qelsrc", GST_RANK_PRIMARY, GST_TYPE_QEL_SRC);
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, qel, "Protected media files (.qel)", InitPlugin, QEL_VERSION,
                  "Proprietary", PACKAGE, "Unknown package origin")
