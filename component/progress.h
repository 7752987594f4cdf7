#pragma once
// What a file call has done so far, for a caller that polls it from another
// thread, and the caller's request to stop.
#include <atomic>
#include <cstdint>

namespace qel {

// Progress of one file call, in KiB of plain media (total rounded up); for
// files over 2 TiB in the smallest larger power of two that keeps the counts
// within 32 bits. Written by the call, read from any thread; done equals
// total once the call has returned, however it ended.
struct Progress {
  std::atomic<std::int32_t> total{0};
  std::atomic<std::int32_t> done{0};
  // Set from any thread: the call stops with E_ABORT, as do later ones.
  std::atomic<bool> cancelled{false};

  void Start(std::uint64_t plain_bytes);
  void Advance(std::uint64_t plain_bytes_done);
  void Finish() { done.store(total.load()); }

 private:
  std::uint64_t UnitsRoundedUp(std::uint64_t bytes) const;

  int unit_log2_ = 10;  // written only by the file call's own thread
};

}  // namespace qel
