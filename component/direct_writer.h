#pragma once
// Writes a file past the page cache (O_DIRECT), from aligned blocks gathered
// here. For a file that is flushed anyway this costs the disk's time and
// almost no CPU: the kernel neither copies the data nor writes it back
// later. The unaligned tail goes through the page cache. Where the file
// system refuses direct writes, every write goes through the page cache and
// starts its write-back at once, so that the flush has little left to do.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "component/file_system.h"

namespace qel {

class DirectWriter {
 public:
  DirectWriter(FileSystem& files, int fd);

  // Each gives 0 or an errno value.
  int Write(std::span<const std::uint8_t> data);
  // Writes what is gathered; the file is complete after it.
  int Finish();

 private:
  int WriteBlocks(std::size_t length);
  int WriteThroughCache(std::span<const std::uint8_t> data);

  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };

  FileSystem& files_;
  int fd_;
  std::unique_ptr<std::uint8_t, Free> blocks_;
  bool direct_ = false;
  std::uint64_t cached_end_ = 0;  // where the next write lands
  std::size_t gathered_ = 0;
};

}  // namespace qel
