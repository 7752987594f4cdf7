/*
 * Test helpers for driving GStreamer pipelines with the qel plugin. The free functions play a
 * pipeline until end of stream or error, preroll it, and build sinks and a playbin whose outputs
 * are fake sinks. DerivationCount hooks the debug log for as long as it lives and counts messages
 * from one element's category. PluginTest points GStreamer at the plugin before gst_init runs,
 * then gives each test a fresh key file and config folder, and can encrypt media for a newly
 * stored identity.
 */
#include "tests/gstreamer/plugin_fixture.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include "client/identity.h"
#include "client/key_store.h"
#include "com/activation.h"
#include "contracts/ZRCryptoTypes.h"

namespace qel_test {

// Waits at most 120 seconds for end of stream or an error; on a timeout the message is null, so
// the default Ending comes back with end_of_stream false.
Ending PlayToEnd(GstElement* pipeline) {
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND,
                                                   static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  gst_object_unref(bus);
  Ending ending;
  if (message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) ending.end_of_stream = true;
  if (message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    // An error replaces the whole Ending; a null debug string becomes empty text.
    ending = {false, error->domain, error->code, error->message, debug ? debug : ""};
    g_error_free(error);
    g_free(debug);
  }
  if (message) gst_message_unref(message);
  // Runs whatever the outcome, so the pipeline is stopped before the caller unrefs it.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  return ending;
}

Ending PlayDescription(const std::string& description) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  EXPECT_EQ(error, nullptr) << error->message;
  const Ending ending = PlayToEnd(pipeline);
  gst_object_unref(pipeline);
  return ending;
}

bool Preroll(GstElement* pipeline) {
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  // Anything but SUCCESS counts as failure: a state change still ASYNC after the timeout, a
  // FAILURE, or NO_PREROLL.
  return gst_element_get_state(pipeline, nullptr, nullptr, 120 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS;
}

GstElement* CountingSink(std::atomic<int>& buffers) {
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(sink, "signal-handoffs", TRUE, nullptr);
  // The unary plus turns the captureless lambda into a plain function pointer for G_CALLBACK;
  // `buffers` must outlive the sink.
  g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer count) {
                     ++*static_cast<std::atomic<int>*>(count);
                   }),
                   &buffers);
  return sink;
}

GstElement* QuietPlaybin(const std::string& uri) {
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  g_object_set(playbin, "uri", uri.c_str(), "video-sink", gst_element_factory_make("fakesink", nullptr), "audio-sink",
               gst_element_factory_make("fakesink", nullptr), nullptr);
  return playbin;
}

DerivationCount::DerivationCount(const char* element) : element_(element) {
  // Raises the category to DEBUG so the derivation messages reach Log; the destructor drops it to
  // NONE again.
  gst_debug_set_threshold_for_name(element, GST_LEVEL_DEBUG);
  gst_debug_add_log_function(&DerivationCount::Log, this, nullptr);
}

DerivationCount::~DerivationCount() {
  gst_debug_remove_log_function(&DerivationCount::Log);
  gst_debug_set_threshold_for_name(element_.c_str(), GST_LEVEL_NONE);
}

void DerivationCount::Log(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar*, gint, GObject*,
                          GstDebugMessage* message, gpointer data) {
  auto* self = static_cast<DerivationCount*>(data);
  // Counts only messages in the category named after the element whose text contains "deriving the
  // key".
  if (gst_debug_category_get_name(category) != self->element_) return;
  if (std::string(gst_debug_message_get(message)).find("deriving the key") != std::string::npos) ++self->count_;
}

void PluginTest::SetUpTestSuite() {
  ::setenv("GST_PLUGIN_PATH", QEL_PLUGIN_DIR, 1);
  ::setenv("GST_REGISTRY", QEL_GST_REGISTRY, 1);
  ::setenv("GST_REGISTRY_FORK", "no", 1);
  // The plugin and registry variables are set first because gst_init reads the registry.
  gst_init(nullptr, nullptr);
}

void PluginTest::SetUp() {
  GraphTest::SetUp();
  // Rewritten for every test, and QEL_KEY_FILE is cleared, so no key source is left over from an
  // earlier test.
  WriteText(key_file_, std::string(kKey) + "\n");
  ::unsetenv("QEL_KEY_FILE");
  ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no keyring: the stored keys are the test's files
}

void PluginTest::WriteText(const std::string& path, const std::string& text) {
  WriteFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::string PluginTest::ProtectForStoredIdentity(const std::string& media_name, const char* key) {
  const auto secret = NewIdentitySecret();
  const auto recipient = secret ? RecipientOf(*secret) : std::nullopt;
  EXPECT_TRUE(recipient);
  // Gives up with an empty path when the identity or its recipient could not be made.
  if (!recipient) return {};
  EXPECT_EQ(KeyStoreForThisUser()->Add("mine", IdentityText(*secret)), "");
  ComRef<IZRCryptoSourceControl> crypter;
  ComRef<IZRCryptoRecipientControl> recipients;
  EXPECT_EQ(CoCreateInstance(CLSID_ZRCryptoSource, nullptr, 5, IID_IZRCryptoSourceControl, crypter.PutVoid()), S_OK);
  EXPECT_EQ(crypter.As(recipients), S_OK);
  // Exactly one recipient: the identity stored as "mine".
  EXPECT_EQ(recipients->SetRecipients(recipient->data(), 1), S_OK);
  const std::string source = MediaPath(media_name), target = folder_ / (media_name + ".qel");
  EXPECT_EQ(key ? crypter->EncryptFile(key, source.c_str(), target.c_str())
                : recipients->EncryptFileForRecipients(source.c_str(), target.c_str(), ZRCRYPTO_KEEP_EXISTING),
            S_OK);
  return target;
}

}  // namespace qel_test
