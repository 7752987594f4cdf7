#include "gstreamer/qel_src.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "client/key_file.h"
#include "contracts/zr_crypto_status.h"
#include "gstreamer/element_key.h"
#include "gstreamer/kept_open.h"

GST_DEBUG_CATEGORY_STATIC(gst_qel_src_debug);
#define GST_CAT_DEFAULT gst_qel_src_debug

// The parent struct comes first so GObject casts hold; location and key_file are owned copies, and
// kept is owned and deleted in gst_qel_src_drop_kept or finalize.
struct _GstQelSrc {
  GstQelPinSrc parent;
  gchar* location;
  gchar* key_file;
  KeptOpen* kept;  // the last file opened, kept across a stop
};

// PROP_0 takes id 0, which GObject does not accept as a property id.
enum { PROP_0, PROP_LOCATION, PROP_KEY_FILE };

static void gst_qel_src_uri_handler_init(gpointer iface, gpointer data);

G_DEFINE_TYPE_WITH_CODE(GstQelSrc, gst_qel_src, GST_TYPE_QEL_PIN_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, gst_qel_src_uri_handler_init)
                            GST_DEBUG_CATEGORY_INIT(gst_qel_src_debug, "qelsrc", 0, "protected media source"))

// Guards the fields of every qelsrc: a lock of our own, which checking tools
// see, where GStreamer's object lock is hidden in glib. Applications read
// the location from threads of their own.
static std::mutex& gst_qel_src_fields_lock() {
  // A function-local static is built once, thread-safely, on first use, so every instance shares
  // this one mutex.
  static std::mutex lock;
  return lock;
}

// The kept file and its keys go, wiped, when what it was opened from changes.
static void gst_qel_src_drop_kept(GstQelSrc* self) {
  std::unique_lock hold(gst_qel_src_fields_lock());
  // Only the pointer swap happens under the lock; the deletion runs after unlocking, so the shared
  // lock is not held while the kept file is torn down.
  KeptOpen* kept = std::exchange(self->kept, nullptr);
  hold.unlock();
  delete kept;
}

// Like filesrc: the file is chosen while the element is stopped.
static gboolean gst_qel_src_set_location(GstQelSrc* self, const gchar* location, GError** error) {
  GST_OBJECT_LOCK(self);
  // Only READY and NULL accept a new location; from PAUSED or PLAYING the call fails with
  // GST_URI_ERROR_BAD_STATE and nothing changes.
  const GstState state = GST_STATE(self);
  GST_OBJECT_UNLOCK(self);
  if (state != GST_STATE_READY && state != GST_STATE_NULL) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE, "Changing the location while playing is not supported");
    return FALSE;
  }
  {
    std::lock_guard hold(gst_qel_src_fields_lock());
    g_free(self->location);
    self->location = g_strdup(location);
  }
  // The kept opening is dropped even when the same path is set again, so the next start opens
  // afresh.
  gst_qel_src_drop_kept(self);
  g_object_notify(G_OBJECT(self), "location");
  return TRUE;
}

static void gst_qel_src_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  auto* self = GST_QEL_SRC(object);
  switch (id) {
    case PROP_LOCATION:
      // The error is discarded here, so a location set while playing is ignored and the old one
      // stays.
      gst_qel_src_set_location(self, g_value_get_string(value), nullptr);
      break;
    // Unlike the location, the key file is taken in any state; dropping the kept opening makes the
    // next start try the new file's keys.
    case PROP_KEY_FILE: {
      std::lock_guard hold(gst_qel_src_fields_lock());
      g_free(self->key_file);
      self->key_file = g_value_dup_string(value);
    }
      gst_qel_src_drop_kept(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

static void gst_qel_src_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  auto* self = GST_QEL_SRC(object);
  // The lock stays held while g_value_set_string copies the string, so a setter on another thread
  // cannot free it meanwhile.
  std::lock_guard hold(gst_qel_src_fields_lock());
  switch (id) {
    case PROP_LOCATION:
      g_value_set_string(value, self->location);
      break;
    case PROP_KEY_FILE:
      g_value_set_string(value, self->key_file);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

// The kept file when it serves, else the file opened anew; each opening
// with a key text derives the key once. Gives the opened file's reader.
static HRESULT gst_qel_src_open(GstQelSrc* self, const std::string& location, const OpeningKey& key,
                                IByteStreamReader*& reader) {
  {
    std::lock_guard hold(gst_qel_src_fields_lock());
    // Reuse needs both a kept opening and Serves agreeing on this location and key; the reader is
    // taken while the lock is still held.
    if (self->kept && self->kept->Serves(location, key)) {
      GST_DEBUG_OBJECT(self, "reusing %s as opened before", location.c_str());
      reader = self->kept->reader();
      return S_OK;
    }
  }
  if (key.identities)
    GST_DEBUG_OBJECT(self, "opening %s with the stored identities", location.c_str());
  else
    GST_DEBUG_OBJECT(self, "opening %s: deriving the key", location.c_str());
  std::unique_ptr<KeptOpen> opened;
  // Opening runs outside the lock because it may derive a key and read the file.
  const HRESULT hr = KeptOpen::Open(location, key, opened);
  // A failed try leaves the kept file for the key that opened it.
  if (FAILED(hr)) return hr;
  // On success the old opening is deleted before the new one is stored, and the reader is taken
  // before release() hands ownership to self->kept.
  gst_qel_src_drop_kept(self);
  reader = opened->reader();
  std::lock_guard hold(gst_qel_src_fields_lock());
  self->kept = opened.release();
  return hr;
}

// A file that cannot be opened is named as filesrc names it; what the key or
// the file's contents say keeps the status's own text (empty here).
static std::string gst_qel_src_open_failure_text(const std::string& location, HRESULT hr) {
  // For example, a missing /m/a.qel gives Could not open file "/m/a.qel" for reading.; any status
  // not listed gives an empty string.
  if (hr == HResultFromWin32(ERROR_FILE_NOT_FOUND) || hr == HResultFromWin32(ERROR_PATH_NOT_FOUND) ||
      hr == HResultFromWin32(ERROR_ACCESS_DENIED))
    return "Could not open file \"" + location + "\" for reading.";
  if (hr == HResultFromWin32(ERROR_DIRECTORY)) return "\"" + location + "\" is a directory.";
  if (hr == HResultFromWin32(ERROR_INVALID_DATA)) return "\"" + location + "\" is not a regular file.";
  return {};
}

static gboolean gst_qel_src_start(GstBaseSrc* base) {
  auto* self = GST_QEL_SRC(base);
  std::unique_lock hold(gst_qel_src_fields_lock());
  // Both strings are copied under the lock, and the lock is released before the error post and the
  // open, which may block.
  const std::string location = self->location ? self->location : "";
  hold.unlock();
  // An unset location and an empty one both fail here, before any key is tried.
  if (location.empty()) {
    GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("No file name specified for reading."), (nullptr));
    return FALSE;
  }
  hold.lock();
  const std::string key_file = self->key_file ? self->key_file : "";
  hold.unlock();
  IByteStreamReader* reader = nullptr;
  bool posted = false;
  // UnlockWithElementKeys gets two callbacks: one opens with stored identities and an empty key
  // text, the other with a key text. Both capture reader by reference, so whichever succeeds
  // leaves it set.
  const KnownKeyUnlocks unlocks{[&](const std::vector<X25519Bytes>& identities) {
                                  return gst_qel_src_open(self, location, {{}, &identities}, reader);
                                },
                                [&](std::string_view key) { return gst_qel_src_open(self, location, {key}, reader); }};
  // posted comes back true when UnlockWithElementKeys has already posted an error, and then no
  // second error is posted.
  const HRESULT hr = UnlockWithElementKeys(GST_ELEMENT(self), key_file, unlocks, posted);
  if (FAILED(hr)) {
    if (!posted) gst_qel_post_status_error(GST_ELEMENT(self), hr, gst_qel_src_open_failure_text(location, hr));
    return FALSE;
  }
  // The reader is set on the parent before the parent's start runs.
  gst_qel_pin_src_set_reader(GST_QEL_PIN_SRC(self), reader);
  return GST_BASE_SRC_CLASS(gst_qel_src_parent_class)->start(base);
}

// The opened file stays for the next start.
static gboolean gst_qel_src_stop(GstBaseSrc* base) {
  // Only the parent's reader is cleared; a later start whose location and key Serves accepts takes
  // its reader from the kept opening instead of opening again.
  gst_qel_pin_src_set_reader(GST_QEL_PIN_SRC(base), nullptr);
  return TRUE;
}

static void gst_qel_src_finalize(GObject* object) {
  auto* self = GST_QEL_SRC(object);
  delete self->kept;
  g_free(self->location);
  g_free(self->key_file);
  G_OBJECT_CLASS(gst_qel_src_parent_class)->finalize(object);
}

static void gst_qel_src_class_init(GstQelSrcClass* klass) {
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = gst_qel_src_set_property;
  object_class->get_property = gst_qel_src_get_property;
  object_class->finalize = gst_qel_src_finalize;
  // GST_PARAM_MUTABLE_READY marks the properties as changeable only in READY or below, and
  // STATIC_STRINGS lets GObject keep the literal names.
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
  g_object_class_install_property(
      object_class, PROP_LOCATION,
      g_param_spec_string("location", "File location", "The protected media file to play", nullptr, flags));
  g_object_class_install_property(object_class, PROP_KEY_FILE, KeyFileProperty());
  gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Protected media source", "Source/File",
                                        "Reads and decrypts a protected media file (.qel)", "qel");
  auto* base_class = GST_BASE_SRC_CLASS(klass);
  base_class->start = GST_DEBUG_FUNCPTR(gst_qel_src_start);
  base_class->stop = GST_DEBUG_FUNCPTR(gst_qel_src_stop);
}

// GObject hands out instances zero-filled: no location, no key file, nothing kept.
static void gst_qel_src_init(GstQelSrc*) {}

static GstURIType gst_qel_src_uri_get_type(GType) { return GST_URI_SRC; }

static const gchar* const* gst_qel_src_uri_get_protocols(GType) {
  static const gchar* const protocols[] = {"qel", nullptr};
  return protocols;
}

// qel:///ABS/PATH, as file:// URIs name files.
static gchar* gst_qel_src_uri_get_uri(GstURIHandler* handler) {
  auto* self = GST_QEL_SRC(handler);
  std::unique_lock hold(gst_qel_src_fields_lock());
  gchar* file_uri = self->location ? gst_filename_to_uri(self->location, nullptr) : nullptr;
  hold.unlock();
  if (!file_uri) return nullptr;
  gchar* uri = g_strconcat("qel", file_uri + std::strlen("file"), nullptr);
  g_free(file_uri);
  return uri;
}

// Every form file:// takes: qel:///ABS, qel://localhost/ABS and qel:/ABS.
static gboolean gst_qel_src_uri_set_uri(GstURIHandler* handler, const gchar* uri, GError** error) {
  const gchar* rest = g_str_has_prefix(uri, "qel:") ? uri + std::strlen("qel") : nullptr;
  gchar* file_uri = rest ? g_strconcat("file", rest, nullptr) : nullptr;
  gchar* host = nullptr;
  gchar* location = file_uri ? g_filename_from_uri(file_uri, &host, nullptr) : nullptr;
  // A URI with no host, or with localhost in any letter case, counts as local.
  const bool local = !host || g_ascii_strcasecmp(host, "localhost") == 0;
  gboolean set = FALSE;
  // A relative path is refused as well; set_location may still fail on the element's state and
  // fills error itself.
  if (location && local && g_path_is_absolute(location)) {
    set = gst_qel_src_set_location(GST_QEL_SRC(handler), location, error);
  } else {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI, "URI '%s' does not name a local file by its full path",
                uri);
  }
  g_free(location);
  g_free(host);
  g_free(file_uri);
  return set;
}

static void gst_qel_src_uri_handler_init(gpointer iface, gpointer) {
  auto* handler = static_cast<GstURIHandlerInterface*>(iface);
  handler->get_type = gst_qel_src_uri_get_type;
  handler->get_protocols = gst_qel_src_uri_get_protocols;
  handler->get_uri = gst_qel_src_uri_get_uri;
  handler->set_uri = gst_qel_src_uri_set_uri;
}
