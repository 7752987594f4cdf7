/*
 * Counts in units of 2^unit_log2_ bytes, which Start widens until the total fits an int32, and
 * lets Advance only raise done.
 */
#include "component/progress.h"

#include <algorithm>
#include <climits>

namespace qel {

void Progress::Start(std::uint64_t plain_bytes) {
  done.store(0);
  unit_log2_ = 10;
  while (UnitsRoundedUp(plain_bytes) > INT32_MAX) ++unit_log2_;
  total.store(static_cast<std::int32_t>(UnitsRoundedUp(plain_bytes)));
}

std::uint64_t Progress::UnitsRoundedUp(std::uint64_t bytes) const {
  return (bytes >> unit_log2_) + ((bytes & ((std::uint64_t{1} << unit_log2_) - 1)) != 0);
}

// Called from two threads, whose reports may cross: done never goes back.
void Progress::Advance(std::uint64_t plain_bytes_done) {
  const std::int32_t units = std::min(total.load(), static_cast<std::int32_t>(plain_bytes_done >> unit_log2_));
  std::int32_t seen = done.load();
  while (seen < units && !done.compare_exchange_weak(seen, units)) {
  }
}

}  // namespace qel
