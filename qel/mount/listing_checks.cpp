/*
 * Runs the check on each added name on up to threads_ worker threads that Add starts as names
 * come, and queues each result in the order the checks end, for Next to hand out. All state is
 * shared under lock_: added_ wakes the workers for a new name or an end, and ended_ wakes Next for
 * a result or for AllAdded.
 */
#include "qel/mount/listing_checks.h"

ListingChecks::~ListingChecks() {
  {
    std::lock_guard hold(lock_);
    stopping_ = true;
  }
  added_.notify_all();
  for (std::thread& thread : running_) thread.join();
}

void ListingChecks::Add(std::string name) {
  std::lock_guard hold(lock_);
  names_.push_back(std::move(name));
  // Each added name may start one more thread, until threads_ are running.
  if (running_.size() < threads_) running_.emplace_back(&ListingChecks::Run, this);
  added_.notify_one();
}

void ListingChecks::AllAdded() {
  {
    std::lock_guard hold(lock_);
    all_added_ = true;
  }
  added_.notify_all();
  ended_.notify_all();
}

bool ListingChecks::Next(std::size_t& index, std::shared_ptr<const CheckedFile>& result) {
  std::unique_lock hold(lock_);
  // When no name was added, AllAdded alone makes Next give false at once, since given_ and the
  // size are both 0.
  ended_.wait(hold, [this] { return !results_.empty() || (all_added_ && given_ == names_.size()); });
  if (results_.empty()) return false;
  std::tie(index, result) = std::move(results_.front());
  results_.pop_front();
  ++given_;
  return true;
}

void ListingChecks::Run() {
  std::unique_lock hold(lock_);
  for (;;) {
    added_.wait(hold, [this] { return next_ < names_.size() || all_added_ || stopping_; });
    if (next_ == names_.size() || stopping_) return;
    const std::size_t index = next_++;
    const std::string& name = names_[index];  // a deque's elements stay where they are as it grows
    // The lock is let go during the check, so other threads can take names and Next can give
    // results meanwhile.
    hold.unlock();
    auto result = check_(name);
    hold.lock();
    results_.emplace_back(index, std::move(result));
    ended_.notify_one();
  }
}
