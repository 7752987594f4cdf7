#include "qel/mount/listing_checks.h"

ListingChecks::~ListingChecks() { Finish(); }

std::size_t ListingChecks::Add(std::string name) {
  std::lock_guard hold(lock_);
  names_.push_back(std::move(name));
  results_.emplace_back();
  if (running_.size() < threads_) running_.emplace_back(&ListingChecks::Run, this);
  added_.notify_one();
  return names_.size() - 1;
}

std::vector<std::shared_ptr<const CheckedFile>> ListingChecks::Results() {
  Finish();
  return std::move(results_);
}

void ListingChecks::Finish() {
  {
    std::lock_guard hold(lock_);
    all_added_ = true;
  }
  added_.notify_all();
  for (std::thread& thread : running_) thread.join();
  running_.clear();
}

void ListingChecks::Run() {
  std::unique_lock hold(lock_);
  for (;;) {
    added_.wait(hold, [this] { return next_ < names_.size() || all_added_; });
    if (next_ == names_.size()) return;
    const std::size_t index = next_++;
    const std::string& name = names_[index];  // a deque's elements stay where they are as it grows
    hold.unlock();
    auto result = check_(name);
    hold.lock();
    results_[index] = std::move(result);
  }
}
