#pragma once
// A counted interface reference: owns one reference, empty when not held.
#include <utility>

#include "com/unknown.h"

template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(std::nullptr_t) {}
  // Takes a new reference on `p`.
  explicit ComRef(T* p) : ptr_(p) {
    if (ptr_) ptr_->AddRef();
  }
  ComRef(const ComRef& other) : ComRef(other.ptr_) {}
  ComRef(ComRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ~ComRef() { Reset(); }

  ComRef& operator=(const ComRef& other) {
    ComRef(other).Swap(*this);
    return *this;
  }
  ComRef& operator=(ComRef&& other) noexcept {
    ComRef(std::move(other)).Swap(*this);
    return *this;
  }
  // Assigning nothing releases the reference.
  ComRef& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  T* Get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  // For out parameters: releases what is held, then gives the slot.
  T** Put() {
    Reset();
    return &ptr_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  // QueryInterface into `out`.
  template <class U>
  HRESULT As(ComRef<U>& out) const {
    if (!ptr_) return E_POINTER;
    return ptr_->QueryInterface(U::kIid, out.PutVoid());
  }

  void Swap(ComRef& other) noexcept { std::swap(ptr_, other.ptr_); }

 private:
  void Reset() {
    if (T* p = std::exchange(ptr_, nullptr)) p->Release();
  }

  T* ptr_ = nullptr;
};
