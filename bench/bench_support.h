#pragma once
// Small timing helpers shared by the benchmarks.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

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
