// The component's in-process server entry point.
#include "com/com_object.h"
#include "component/crypto_source.h"

namespace {

// Factory for the one class this module serves; each CreateInstance builds a new source object.
class ClassFactory final : public ComObject<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Aggregation is refused, so `outer` must be null.
    if (outer) return CLASS_E_NOAGGREGATION;
    const auto source = MakeComObject<qel::ZRCryptoSource>();
    // The caller gets the new source only through the interface it asked for.
    return source->QueryInterface(iid, out);
  }
  // Lock counts are not tracked; the call always succeeds.
  HRESULT LockServer(bool) override { return S_OK; }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid,
                                                                            void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Only the source's class id is served.
  if (clsid != CLSID_ZRCryptoSource) return CLASS_E_CLASSNOTAVAILABLE;
  return MakeComObject<ClassFactory>()->QueryInterface(iid, out);
}
