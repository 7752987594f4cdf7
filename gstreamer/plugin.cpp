// The GStreamer plugin "qel" as GStreamer finds it: a small module that
// loads the plugin's elements from the private library folder beside its
// real location, so that a link to it (from ~/.local/share/gstreamer-1.0/
// plugins, say) works as well as the file itself; the loader would look for
// the libraries beside the link.
#include <dlfcn.h>
#include <gst/gst.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

using Register = gboolean (*)(GstPlugin*);

// The elements' library, relative to the folder this module really is in.
std::string ElementsLibrary() {
  Dl_info self{};
  if (!dladdr(reinterpret_cast<void*>(&ElementsLibrary), &self) || !self.dli_fname) return {};
  char real[PATH_MAX];
  if (!realpath(self.dli_fname, real)) return {};
  const std::string module = real;
  return module.substr(0, module.rfind('/') + 1) + QEL_PLUGIN_ELEMENTS;
}

gboolean InitPlugin(GstPlugin* plugin) {
  const std::string library = ElementsLibrary();
  void* handle = library.empty() ? nullptr : dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto* register_elements = handle ? reinterpret_cast<Register>(dlsym(handle, "qel_plugin_register")) : nullptr;
  if (!register_elements) {
    const char* why = library.empty() ? "its own location is unknown" : dlerror();
    g_printerr(
        "qel plugin: cannot load its elements from %s: %s (a copy of the plugin needs the qel/ library "
        "folder beside it; a link to it works)\n",
        library.c_str(), why ? why : "no such symbol");
    return FALSE;
  }
  return register_elements(plugin);
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, qel, "Protected media files (.qel)", InitPlugin, QEL_VERSION,
                  "Proprietary", PACKAGE, "Unknown package origin")
