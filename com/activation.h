#pragma once
// Object activation by class id: built-in classes of the process, then
// in-process server modules found through the class registration.
#include <filesystem>
#include <functional>

#include "com/unknown.h"

enum CLSCTX : unsigned {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
};

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, unsigned context, const IID& iid, void** out);

// Creates a new object of a built-in class and queries it for `iid`.
using ClassCreator = std::function<HRESULT(const IID& iid, void** out)>;

// Adds a class implemented inside the process; a later one replaces it.
void RegisterBuiltInClass(const CLSID& clsid, ClassCreator creator);

// The registration of in-process server modules: by default the file
// DATADIR/qel/qel-classes.conf of the tree this runtime library is in, built
// or installed; a program may name another. Each line reads
// "{CLSID} module-path", relative paths counting from the file's folder;
// '#' starts a comment.
std::filesystem::path DefaultClassRegistration();
void SetClassRegistration(const std::filesystem::path& file);

// What a module exports under this name.
using DllGetClassObjectFn = HRESULT (*)(const CLSID& clsid, const IID& iid, void** out);
inline constexpr const char* kDllGetClassObject = "DllGetClassObject";
