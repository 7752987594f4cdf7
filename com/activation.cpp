/*
 * Creates objects by class id in two stages. Built-in creators registered in the process come
 * first, then in-process server modules named in a registration file. All of this shares one
 * process-wide Registry under one mutex, holding the built-in creators, the chosen registration
 * file and the dlopen handles, which are kept for the process's life. A module activation reads
 * the registration file anew on each call and opens the module at most once per path. It asks the
 * module's DllGetClassObject for a class factory and creates the instance after the lock is
 * released.
 */
#include "com/activation.h"

#include <dlfcn.h>

#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <tuple>

#include "com/apartment.h"
#include "com/com_ref.h"

namespace {

struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const {
    // Field by field; the std::array of the last eight bytes compares lexicographically.
    return std::tie(a.Data1, a.Data2, a.Data3, a.Data4) < std::tie(b.Data1, b.Data2, b.Data3, b.Data4);
  }
};

struct Registry {
  std::mutex lock;
  std::map<CLSID, ClassCreator, GuidLess> built_in;
  std::optional<std::filesystem::path> registration;
  std::map<std::string, void*> modules;  // loaded once, kept for the process's life
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// The module path registered for `clsid`, if any.
std::optional<std::filesystem::path> FindModule(const std::filesystem::path& registration, const CLSID& clsid) {
  // The file is read on every activation, so edits take effect at once; a missing file simply
  // finds nothing.
  std::ifstream in(registration);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::string id, module;
    // Lines with fewer than two fields are skipped, extra fields are ignored, and the first line
    // matching `clsid` wins.
    if (!(fields >> id >> module)) continue;
    const auto parsed = GUID::Parse(id);
    if (!parsed || *parsed != clsid) continue;
    const std::filesystem::path path(module);
    // For example, "../lib/x.so" in /opt/share/qel/qel-classes.conf becomes
    // /opt/share/qel/../lib/x.so.
    return path.is_absolute() ? path : registration.parent_path() / path;
  }
  return std::nullopt;
}

HRESULT LoadModuleFactory(const std::filesystem::path& module, const CLSID& clsid, ComRef<IClassFactory>& factory) {
  Registry& r = TheRegistry();
  // operator[] adds a null handle on first use, so a failed dlopen stays null and is retried on
  // the next activation.
  void*& handle = r.modules[module.string()];
  if (!handle) handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::error_code ec;
    // The error_code form keeps exists() from throwing. A file that exists but will not load
    // counts as a bad module, not a missing one.
    return std::filesystem::exists(module, ec) ? CO_E_ERRORINDLL : CO_E_DLLNOTFOUND;
  }
  auto get_class_object = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, kDllGetClassObject));
  if (!get_class_object) return CO_E_ERRORINDLL;
  return get_class_object(clsid, IID_IClassFactory, factory.PutVoid());
}

HRESULT CreateFromModule(const CLSID& clsid, const IID& iid, void** out) {
  Registry& r = TheRegistry();
  // Held while reading the registration and loading the module, so two threads never dlopen the
  // same path at once.
  std::unique_lock hold(r.lock);
  const auto module = FindModule(r.registration.value_or(DefaultClassRegistration()), clsid);
  if (!module) return REGDB_E_CLASSNOTREG;
  ComRef<IClassFactory> factory;
  const HRESULT hr = LoadModuleFactory(*module, clsid, factory);
  // Released before CreateInstance: the mutex is not recursive, so a constructor that activates
  // another class would otherwise deadlock.
  hold.unlock();
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(nullptr, iid, out);
}

std::optional<ClassCreator> FindBuiltIn(const CLSID& clsid) {
  Registry& r = TheRegistry();
  std::lock_guard hold(r.lock);
  const auto it = r.built_in.find(clsid);
  if (it == r.built_in.end()) return std::nullopt;
  // Returns a copy of the creator so it runs without the lock held.
  return it->second;
}

}  // namespace

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, unsigned context, const IID& iid, void** out) {
  // *out is cleared before any other check, so every failure leaves it null.
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsApartmentEntered()) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;
  // Every class we know is in-process; no local servers exist.
  if (!(context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
  if (const auto creator = FindBuiltIn(clsid)) return (*creator)(iid, out);
  // A handler-only context, CLSCTX_INPROC_HANDLER (2), can reach built-in classes but not modules.
  // A context of CLSCTX_LOCAL_SERVER alone (4) already fails at the check above.
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  return CreateFromModule(clsid, iid, out);
}

void RegisterBuiltInClass(const CLSID& clsid, ClassCreator creator) {
  Registry& r = TheRegistry();
  std::lock_guard hold(r.lock);
  r.built_in[clsid] = std::move(creator);
}

std::filesystem::path DefaultClassRegistration() {
  Dl_info self{};
  // dladdr on this function finds the file of the library that holds it. Failing that, the path is
  // empty and no module class is found.
  if (!dladdr(reinterpret_cast<void*>(&DefaultClassRegistration), &self) || !self.dli_fname) return {};
  return std::filesystem::path(self.dli_fname).parent_path() / QEL_REGISTRATION_FROM_RUNTIME;
}

void SetClassRegistration(const std::filesystem::path& file) {
  Registry& r = TheRegistry();
  std::lock_guard hold(r.lock);
  // Used from the next activation on; until this is set, each activation computes the default.
  r.registration = file;
}
