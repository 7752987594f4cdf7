#pragma once
// Memory for keys that a process keeps: whole pages of their own, which a
// core dump leaves out (MADV_DONTDUMP), wiped before they go. For the copies
// our code keeps in processes that may dump, such as any GStreamer program
// with our plugin.
#include <cstddef>
#include <string_view>
#include <vector>

// `bytes` rounded up to whole pages, page-aligned; throws std::bad_alloc.
void* AllocateUndumped(std::size_t bytes);
// Wipes and unmaps what AllocateUndumped(bytes) gave.
void FreeUndumped(void* memory, std::size_t bytes);

template <class T>
struct UndumpedAllocator {
  using value_type = T;
  UndumpedAllocator() = default;
  template <class U>
  UndumpedAllocator(const UndumpedAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(AllocateUndumped(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) { FreeUndumped(p, n * sizeof(T)); }
  bool operator==(const UndumpedAllocator&) const = default;
};

// A key's text as kept; a vector, as a string would keep a short one inside
// itself, wherever that is.
using UndumpedText = std::vector<char, UndumpedAllocator<char>>;

inline std::string_view View(const UndumpedText& text) { return {text.data(), text.size()}; }
