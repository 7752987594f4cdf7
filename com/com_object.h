#pragma once
// Reference counting and interface queries for an object that implements
// the given interfaces. The object deletes itself on its last Release.
#include <atomic>
#include <tuple>

#include "com/com_ref.h"

template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown) {
      *out = Identity();
    } else {
      ((iid == Interfaces::kIid ? (void)(*out = static_cast<Interfaces*>(this)) : void()), ...);
    }
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

  std::uint32_t AddRef() override { return ++refs_; }

  std::uint32_t Release() override {
    const std::uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // The one IUnknown that stands for this object.
  IUnknown* Identity() { return static_cast<std::tuple_element_t<0, std::tuple<Interfaces...>>*>(this); }

 protected:
  virtual ~ComObject() = default;

 private:
  std::atomic<std::uint32_t> refs_{0};
};

// Creates an object and gives the caller its first reference.
template <class T, class... Args>
ComRef<T> MakeComObject(Args&&... args) {
  return ComRef<T>(new T(std::forward<Args>(args)...));
}
