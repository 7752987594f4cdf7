// Built as a separate in-process server module for the activation tests.
#include "tests/com/test_module.h"

#include "com/com_object.h"

namespace {

// Serves the test class; Answer returns a fixed 42, so a test can tell the object came from this
// module.
class TestThing final : public ComObject<ITestThing> {
 public:
  int Answer() override { return 42; }
};

class Factory final : public ComObject<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
    // Any outer object is refused with CLASS_E_NOAGGREGATION before an object is made.
    if (outer) return CLASS_E_NOAGGREGATION;
    // A new object for each call; the status is that of QueryInterface for the requested
    // interface.
    return MakeComObject<TestThing>()->QueryInterface(iid, out);
  }
  HRESULT LockServer(bool) override { return S_OK; }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid,
                                                                            void** out) {
  *out = nullptr;
  // Only CLSID_TestThing is served; any other class leaves out null and returns
  // CLASS_E_CLASSNOTAVAILABLE.
  if (clsid != CLSID_TestThing) return CLASS_E_CLASSNOTAVAILABLE;
  return MakeComObject<Factory>()->QueryInterface(iid, out);
}
