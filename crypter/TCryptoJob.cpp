/*
 * Every change to a job's state takes JobLock and then wakes waiters on one condition variable.
 * Begin resets the state before a worker exists, End stores the outcome and clears the running
 * flag, and ThreadDone marks the worker's last step. WaitForEnd and WaitForThread block until
 * those changes happen.
 */
#include "crypter/TCryptoJob.h"

void TCryptoJob::Begin(bool encrypt) {
  std::lock_guard hold(JobLock);
  FEncrypt = encrypt;
  FRunning = true;
  FOutcome = {};
  // Cleared here so that WaitForThread, called from this job's worker destructor, blocks until
  // that worker calls ThreadDone.
  thread_done_ = false;
}

void TCryptoJob::PublishCrypto(const ComRef<IZRCryptoSourceControl>& crypto) {
  std::lock_guard hold(JobLock);
  FCrypto = crypto;
}

void TCryptoJob::DropCrypto() {
  std::lock_guard hold(JobLock);
  FCrypto = nullptr;
}

void TCryptoJob::End(JobOutcome outcome) {
  {
    std::lock_guard hold(JobLock);
    FOutcome = std::move(outcome);
    FRunning = false;
  }
  // Waiters are woken after the lock is released, so they can take it at once.
  changed_.notify_all();
}

void TCryptoJob::ThreadDone() {
  {
    std::lock_guard hold(JobLock);
    thread_done_ = true;
  }
  changed_.notify_all();
}

void TCryptoJob::WaitForEnd(std::chrono::milliseconds timeout) {
  std::unique_lock hold(JobLock);
  changed_.wait_for(hold, timeout, [&] { return !FRunning; });
}

void TCryptoJob::WaitForThread() {
  std::unique_lock hold(JobLock);
  changed_.wait(hold, [&] { return thread_done_; });
}
