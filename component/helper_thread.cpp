/*
 * Runs each started job on one background thread: Start stores the job and sets pending under the
 * lock, Loop runs it with the lock released and records its status, and Finish waits for pending
 * to clear.
 */
#include "component/helper_thread.h"

namespace qel {

HelperThread::HelperThread() : thread_([this] { Loop(); }) {}

HelperThread::~HelperThread() {
  {
    std::lock_guard hold(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void HelperThread::Start(std::function<HRESULT()> job) {
  {
    std::lock_guard hold(lock_);
    job_ = std::move(job);
    pending_ = true;
  }
  changed_.notify_all();
}

HRESULT HelperThread::Finish() {
  std::unique_lock hold(lock_);
  changed_.wait(hold, [&] { return !pending_; });
  return status_;
}

void HelperThread::Loop() {
  std::unique_lock hold(lock_);
  for (;;) {
    changed_.wait(hold, [&] { return stopping_ || pending_; });
    // Stopping wins over a pending job, which is then never run.
    if (stopping_) return;
    const auto job = std::move(job_);
    hold.unlock();
    const HRESULT hr = job();
    hold.lock();
    status_ = hr;
    pending_ = false;
    changed_.notify_all();
  }
}

}  // namespace qel
