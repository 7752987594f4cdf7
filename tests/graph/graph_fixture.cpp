#include "tests/graph/graph_fixture.h"

#include "com/activation.h"

namespace qel_test {

std::string MediaPath(const std::string& name) { return std::string(QEL_TEST_MEDIA) + "/" + name; }

std::string ProtectMedia(const std::string& media_name, const TempFolder& folder) {
  ComRef<IZRCryptoSourceControl> crypter;
  EXPECT_EQ(CoCreateInstance(CLSID_ZRCryptoSource, nullptr, 5, IID_IZRCryptoSourceControl, crypter.PutVoid()), S_OK);
  const std::string target = folder / (media_name + ".qel");
  EXPECT_EQ(crypter->EncryptFile(kKey, MediaPath(media_name).c_str(), target.c_str()), S_OK);
  return target;
}

TestGraph GraphTest::Build(const std::string& qel_path, const char* key) {
  TestGraph g;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, 3, IID_IGraphBuilder, g.graph.PutVoid()), S_OK);
  EXPECT_EQ(g.graph.As(g.control), S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_ZRCryptoSource, nullptr, 3, IID_IBaseFilter, g.filter.PutVoid()), S_OK);
  ComRef<IFileSourceFilter> source;
  ComRef<IZRCryptoSourceControl> control;
  EXPECT_EQ(g.filter.As(source), S_OK);
  EXPECT_EQ(source->Load(WideFromUtf8(qel_path).c_str(), nullptr), S_OK);
  EXPECT_EQ(g.filter.As(control), S_OK);
  EXPECT_EQ(control->SetKey(key), S_OK);
  EXPECT_EQ(g.filter->FindPin(u"Out", g.pin.Put()), S_OK);
  EXPECT_EQ(g.graph->AddFilter(g.filter.Get(), u"ZRCryptoSource"), S_OK);
  return g;
}

}  // namespace qel_test
