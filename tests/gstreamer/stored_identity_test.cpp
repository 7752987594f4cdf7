// qeldec and qelsrc open a file for an identity the user stored (qel
// keygen) with that identity, before any key text: no key derivation, and
// no key file needed.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/gstreamer/plugin_fixture.h"

namespace qel_test {
namespace {

struct IdentityCase {
  const char* name;
  const char* scheme;   // file: filesrc and qeldec; qel: qelsrc
  const char* element;  // whose derivations are counted
  bool key_text;        // a key-text stanza beside the recipient's, its key in QEL_KEY_FILE
};

class StoredIdentity : public PluginTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(StoredIdentity, OpensItsFileInPlaybinWithoutADerivation) {
  const IdentityCase& c = GetParam();
  const std::string qel = ProtectForStoredIdentity("clip.avi", c.key_text ? kKey : nullptr);
  if (c.key_text) ::setenv("QEL_KEY_FILE", key_file_.c_str(), 1);
  gchar* uri = gst_filename_to_uri(qel.c_str(), nullptr);
  std::string address = uri;
  g_free(uri);
  if (std::string(c.scheme) == "qel") address = "qel://" + qel;
  DerivationCount derived(c.element);
  GstElement* playbin = QuietPlaybin(address);
  const Ending ending = PlayToEnd(playbin);
  gst_object_unref(playbin);
  EXPECT_TRUE(ending.end_of_stream) << ending.text;
  EXPECT_EQ(derived.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, StoredIdentity,
                         ::testing::Values(IdentityCase{"qeldec_recipient_alone", "file", "qeldec", false},
                                           IdentityCase{"qeldec_beside_a_key_text", "file", "qeldec", true},
                                           IdentityCase{"qelsrc_recipient_alone", "qel", "qelsrc", false},
                                           IdentityCase{"qelsrc_beside_a_key_text", "qel", "qelsrc", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel_test
