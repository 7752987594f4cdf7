/*
 * Gives key storage its own anonymous, page-aligned mapping that core dumps leave out, and wipes
 * it before unmapping it. FreeUndumped needs the byte count AllocateUndumped got, since both round
 * it to whole pages the same way.
 */
#include "com/undumped_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace {

std::size_t PageRounded(std::size_t bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // With 4096-byte pages, 5000 bytes rounds up to 8192.
  return (bytes + page - 1) / page * page;
}

}  // namespace

void* AllocateUndumped(std::size_t bytes) {
  // mmap refuses a zero length, so zero bytes still takes one page.
  const std::size_t length = PageRounded(bytes == 0 ? 1 : bytes);
  void* memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  // A key that would go into a dump after all is no key to hand out.
  if (::madvise(memory, length, MADV_DONTDUMP) != 0) {
    ::munmap(memory, length);
    throw std::bad_alloc();
  }
  return memory;
}

void FreeUndumped(void* memory, std::size_t bytes) {
  if (!memory) return;
  const std::size_t length = PageRounded(bytes == 0 ? 1 : bytes);
  ::explicit_bzero(memory, length);
  ::munmap(memory, length);
}
