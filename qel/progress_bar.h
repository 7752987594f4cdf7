#pragma once
// A progress line on standard error, with rate and time left; drawn only
// when standard error is a terminal, at most ten times a second.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "contracts/ZRCryptoTypes.h"

class ProgressBar {
 public:
  // `bytes`: the size of the whole job, for the rate; `wanted`: false where
  // other lines would interleave with it.
  ProgressBar(std::string label, std::uint64_t bytes, bool wanted = true);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Show(double fraction);

 private:
  void Draw(double fraction);

  const std::string label_;
  const std::uint64_t bytes_;
  const bool shown_;
  const std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_{};
  double fraction_ = 0;
};

// Runs a file call of the component on a worker thread and shows its
// progress meanwhile.
HRESULT RunWithProgress(IZRCryptoSourceControl* component, ProgressBar& bar, const std::function<HRESULT()>& call);
