/*
 * Helpers for graph tests that find media fixtures, encrypt one into a temporary folder through
 * the crypto source component, and build a filter graph that holds the protected stream's filter.
 * Failures are recorded with EXPECT rather than ASSERT, so a test carries on with whatever was
 * built.
 */
#include "tests/graph/graph_fixture.h"

#include "client/protected_stream.h"
#include "com/activation.h"

namespace qel_test {

std::string MediaPath(const std::string& name) { return std::string(QEL_TEST_MEDIA) + "/" + name; }

std::string ProtectMedia(const std::string& media_name, const TempFolder& folder, const char* key) {
  ComRef<IZRCryptoSourceControl> crypter;
  EXPECT_EQ(CoCreateInstance(CLSID_ZRCryptoSource, nullptr, 5, IID_IZRCryptoSourceControl, crypter.PutVoid()), S_OK);
  const std::string target = folder / (media_name + ".qel");
  EXPECT_EQ(crypter->EncryptFile(key, MediaPath(media_name).c_str(), target.c_str()), S_OK);
  return target;
}

// The filter is added under kZRCryptoFilterName. Adding a second filter under that name to the
// same graph gives VFW_E_DUPLICATE_NAME.
TestGraph GraphTest::Build(const std::string& qel_path, const char* key) {
  TestGraph g;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, 3, IID_IGraphBuilder, g.graph.PutVoid()), S_OK);
  EXPECT_EQ(g.graph.As(g.control), S_OK);
  ProtectedStream stream;
  EXPECT_EQ(OpenProtectedStream(qel_path, key, stream), S_OK);
  g.filter = stream.filter;
  g.pin = stream.pin;
  EXPECT_EQ(g.graph->AddFilter(g.filter.Get(), kZRCryptoFilterName), S_OK);
  return g;
}

}  // namespace qel_test
