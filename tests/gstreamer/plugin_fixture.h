#pragma once
// The qel plugin as any GStreamer application meets it, found on the plugin
// path, with a key file for each test and ways to play a pipeline to its end.
#include <gst/gst.h>

#include <atomic>
#include <string>

#include "tests/graph/graph_fixture.h"

namespace qel_test {

struct Ending {
  bool end_of_stream = false;
  GQuark domain = 0;
  int code = 0;
  std::string text;
  std::string debug;  // the error's debug text
};

// Plays `pipeline` to its end of stream or its first error, from wherever
// it stands, and stops it.
Ending PlayToEnd(GstElement* pipeline);
Ending PlayDescription(const std::string& description);
// Pauses `pipeline` and waits until it has prerolled.
bool Preroll(GstElement* pipeline);
// A fake sink that counts the buffers it is handed.
GstElement* CountingSink(std::atomic<int>& buffers);
// playbin for `uri`, with fake sinks.
GstElement* QuietPlaybin(const std::string& uri);

// Records how often an element derived a key, from its debug log.
class DerivationCount {
 public:
  explicit DerivationCount(const char* element);
  ~DerivationCount();
  int count() const { return count_.load(); }

 private:
  static void Log(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar*, gint, GObject*,
                  GstDebugMessage* message, gpointer data);
  const std::string element_;
  std::atomic<int> count_{0};
};

class PluginTest : public GraphTest {
 protected:
  // Registered inside this process, which carries whatever sanitizer runtime
  // the build has, rather than by GStreamer's helper process.
  static void SetUpTestSuite();
  void SetUp() override;
  void WriteText(const std::string& path, const std::string& text);
  // `media_name` protected in the test's folder for an identity stored now
  // as "mine" (qel keygen's way), and for `key` beside it unless null.
  std::string ProtectForStoredIdentity(const std::string& media_name, const char* key);

  const std::string key_file_ = folder_ / "key";   // holds kKey
  const std::string config_ = folder_ / "config";  // the user's, with the stored keys
};

}  // namespace qel_test
