/*
 * A ProgressBar keeps the latest fraction it is shown and redraws one line on standard error at
 * most every 100 ms. It draws only when it was wanted and standard error is a terminal, and its
 * destructor draws the last fraction and ends the line. RunWithProgress runs a component call on a
 * worker thread, polls the component's progress every 50 ms into Show, and returns the call's
 * result.
 */
#include "qel/progress_bar.h"

#include <unistd.h>

#include <cstdio>
#include <future>

namespace {

constexpr int kBarWidth = 24;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

// Rounds to whole seconds, then splits them into minutes and two-digit seconds, e.g. 65.6 becomes
// 66 and prints as "1:06".
std::string TimeText(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

ProgressBar::ProgressBar(std::string label, std::uint64_t bytes, bool wanted)
    : label_(std::move(label)),
      bytes_(bytes),
      shown_(wanted && ::isatty(STDERR_FILENO)),
      start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() {
  if (!shown_) return;
  Draw(fraction_);
  std::fputc('\n', stderr);
}

// The fraction is stored even when the draw is skipped, so the destructor still draws the last
// value given.
void ProgressBar::Show(double fraction) {
  fraction_ = fraction;
  const auto now = std::chrono::steady_clock::now();
  if (!shown_ || now - last_draw_ < kRedrawEvery) return;
  last_draw_ = now;
  Draw(fraction);
}

void ProgressBar::Draw(double fraction) {
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // Example: at fraction 0.5 of 200000000 bytes after 4 s, the rate is 0.5 × 2e8 / 4 = 25 MB/s and
  // 12 of the 24 marks are filled.
  const double rate = elapsed > 0 ? fraction * static_cast<double>(bytes_) / elapsed : 0;
  const int filled = static_cast<int>(kBarWidth * fraction);
  std::string left = "";
  // Only strictly between 0 and 1, so there is no division by zero; in the example above, 4 / 0.5
  // − 4 = 4 s prints ", 0:04 left".
  if (fraction > 0 && fraction < 1) left = ", " + TimeText(elapsed / fraction - elapsed) + " left";
  // '\r' returns to the start of the line so each draw overwrites the last. %.*s takes `filled`
  // marks from the 24-mark string, %*s pads the rest with spaces, and the trailing spaces cover a
  // longer earlier line.
  std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%  %.0f MB/s%s   ", label_.c_str(), filled, "########################",
               kBarWidth - filled, "", static_cast<int>(100 * fraction), rate / 1e6, left.c_str());
}

HRESULT RunWithProgress(IZRCryptoSourceControl* component, ProgressBar& bar, const std::function<HRESULT()>& call) {
  auto result = std::async(std::launch::async, call);
  std::int32_t total = 0, done = 0;
  while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    component->GetProgress(&total, &done);
    bar.Show(total > 0 ? static_cast<double>(done) / total : 0);
  }
  const HRESULT hr = result.get();
  component->GetProgress(&total, &done);
  // With no total known, the bar reads 0 while the call runs and 1 once it is done. This last Show
  // may fall inside the 100 ms limit; the destructor's draw makes up for it.
  bar.Show(total > 0 ? static_cast<double>(done) / total : 1);
  return hr;
}
