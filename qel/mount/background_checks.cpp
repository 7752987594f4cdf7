/*
 * One worker thread, started by the first Add, runs the check on queued names in order. A name
 * already waiting or under way is not queued again. Once ending, the thread returns after the
 * check under way and leaves the rest.
 */
#include "qel/mount/background_checks.h"

BackgroundChecks::~BackgroundChecks() {
  {
    std::lock_guard hold(lock_);
    ending_ = true;
  }
  added_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BackgroundChecks::Add(const std::string& name) {
  {
    std::lock_guard hold(lock_);
    if (ending_ || !queued_.insert(name).second) return;
    waiting_.push_back(name);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  added_.notify_all();
}

void BackgroundChecks::Run() {
  std::unique_lock hold(lock_);
  for (;;) {
    added_.wait(hold, [&] { return ending_ || !waiting_.empty(); });
    if (ending_) return;
    const std::string name = std::move(waiting_.front());
    waiting_.pop_front();
    // The lock is released during the check so that Add can queue meanwhile.
    hold.unlock();
    check_(name);
    hold.lock();
    queued_.erase(name);
  }
}
