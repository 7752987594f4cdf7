#include "qel/mount/derivations.h"

#include <algorithm>

namespace {

// As many salts as a few runs of qel and some crafted files hold; each
// filter kept holds a descriptor of the last file it checked.
constexpr std::size_t kKeptDerivations = 16;

}  // namespace

bool Derivations::Take(const std::string& id, bool& waited) {
  std::unique_lock hold(lock_);
  waited = under_way_.count(id) > 0;
  finished_.wait(hold, [&] { return !under_way_.count(id); });
  const bool done = std::any_of(done_.begin(), done_.end(), [&](const auto& kept) { return kept.first == id; });
  if (!done) under_way_.insert(id);
  return !done;
}

void Derivations::Done(const std::string& id, ComRef<IBaseFilter> holder) {
  {
    std::lock_guard hold(lock_);
    under_way_.erase(id);
    if (holder) {
      done_.emplace_back(id, std::move(holder));
      if (done_.size() > kKeptDerivations) done_.pop_front();
    }
  }
  finished_.notify_all();
}

bool Derivations::IsDone(const std::string& id) {
  std::lock_guard hold(lock_);
  return std::any_of(done_.begin(), done_.end(), [&](const auto& kept) { return kept.first == id; });
}
