// What the plugin "qel" registers: the element qelsrc, and a type finder
// that names protected media files by their signature. Loaded by the
// plugin's own small module (plugin.cpp) from the private library folder.
#include <cstring>

#include "client/component_statuses.h"
#include "contracts/ZRCryptoTypes.h"
#include "contracts/qel_names.h"
#include "gstreamer/qel_dec.h"
#include "gstreamer/qel_src.h"

namespace {

void FindProtectedMedia(GstTypeFind* find, gpointer) {
  const guint8* head = gst_type_find_peek(find, 0, sizeof kZRCryptoFileSignature);
  if (head && std::memcmp(head, kZRCryptoFileSignature, sizeof kZRCryptoFileSignature) == 0) {
    GstCaps* caps = gst_caps_new_empty_simple(kQelMediaType);
    gst_type_find_suggest(find, GST_TYPE_FIND_MAXIMUM, caps);
    gst_caps_unref(caps);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) gboolean qel_plugin_register(GstPlugin* plugin) {
  RegisterComponentStatusTexts();
  GstCaps* caps = gst_caps_new_empty_simple(kQelMediaType);
  const gboolean found = gst_type_find_register(plugin, kQelMediaType, GST_RANK_PRIMARY, FindProtectedMedia, "qel",
                                                caps, nullptr, nullptr);
  gst_caps_unref(caps);
  return found && gst_element_register(plugin, "qelsrc", GST_RANK_PRIMARY, GST_TYPE_QEL_SRC) &&
         gst_element_register(plugin, "qeldec", GST_RANK_PRIMARY, GST_TYPE_QEL_DEC);
}
