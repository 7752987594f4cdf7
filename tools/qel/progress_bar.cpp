/*
 * Runs a component call on a worker thread with std::async and, every 100 ms until the call
 * finishes, polls the component's progress counters and redraws a 30-cell bar on standard error.
 * One more poll after the call returns draws the final state before the line is ended.
 */
#include "tools/qel/progress_bar.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>

namespace {

constexpr int kBarWidth = 30;

void Draw(const std::string& label, std::int32_t total, std::int32_t done) {
  // The 64-bit product keeps large totals from overflowing; 750 of 1000 gives 75 percent and 30 *
  // 75 / 100 = 22 filled cells.
  const int percent = total > 0 ? static_cast<int>(100LL * done / total) : 0;
  const int filled = kBarWidth * percent / 100;
  std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label.c_str(), filled, "##############################",
               kBarWidth - filled, "", percent);
}

}  // namespace

HRESULT RunWithProgress(IZRCryptoSourceControl* component, const std::string& label,
                        const std::function<HRESULT()>& call) {
  // When standard error is not a terminal, the call runs on this thread and nothing is drawn.
  if (!::isatty(STDERR_FILENO)) return call();
  auto result = std::async(std::launch::async, call);
  std::int32_t total = 0, done = 0;
  while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    component->GetProgress(&total, &done);
    Draw(label, total, done);
  }
  const HRESULT hr = result.get();
  component->GetProgress(&total, &done);
  Draw(label, total, done);
  std::fputc('\n', stderr);
  return hr;
}
