#pragma once
// Small timing helpers shared by the benchmarks.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

struct Timing {
  double wall_s = 0;
  double cpu_s = 0;  // whole process, every thread
};

inline double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <class Fn>
Timing Measure(Fn&& fn) {
  const auto wall0 = std::chrono::steady_clock::now();
  const double cpu0 = ProcessCpuSeconds();
  fn();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count(), ProcessCpuSeconds() - cpu0};
}

// The middle of `values`.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One line of figures: `what`, padded to `width`, then the median and the
// range of `seconds`, in milliseconds.
inline void PrintMilliseconds(const char* what, int width, const std::vector<double>& seconds) {
  const auto [low, high] = std::minmax_element(seconds.begin(), seconds.end());
  std::printf("  %-*s median %7.1f ms  range %7.1f to %7.1f ms\n", width, what, Median(seconds) * 1e3, *low * 1e3,
              *high * 1e3);
}

inline long PeakMemoryKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The better of `runs` timings, which is the least disturbed by the machine.
// Each run starts with no dirty pages left by the one before.
template <class Fn>
Timing Best(int runs, Fn&& fn) {
  Timing best{1e30, 1e30};
  for (int i = 0; i < runs; ++i) {
    ::sync();
    const Timing t = Measure(fn);
    if (t.wall_s < best.wall_s) best = t;
  }
  return best;
}
