/*
 * Declares the root interface, with interface queries by IID and reference counting, and the class
 * factory derived from it that makes instances and can lock the server.
 */
#pragma once
// The root interface: identity, interface queries and reference counting.
#include <cstdint>

#include "com/guid.h"
#include "com/hresult.h"

struct IUnknown {
  static constexpr IID kIid = "{00000000-0000-0000-C000-000000000046}"_guid;

  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  // Protected and not virtual: an object cannot be deleted through an IUnknown pointer and goes
  // away through Release.
  ~IUnknown() = default;
};

inline constexpr IID IID_IUnknown = IUnknown::kIid;

struct IClassFactory : IUnknown {
  static constexpr IID kIid = "{00000001-0000-0000-C000-000000000046}"_guid;

  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
  virtual HRESULT LockServer(bool lock) = 0;
};

inline constexpr IID IID_IClassFactory = IClassFactory::kIid;
