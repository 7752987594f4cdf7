/*
 * Start runs the view's List on a thread that appends each entry under the lock and wakes the
 * readers waiting in Entry. "." and ".." come before the first entry, or stand alone when the
 * folder lists nothing and without error.
 */
#include "qel/mount/folder_listing.h"

void FolderListing::Start(ProtectedView& view, const std::string& path) {
  // Joins the previous lister before clearing the entries it may still be appending to.
  WaitForLister();
  entries_.clear();
  ended_ = false;
  error_ = 0;
  lister_ = std::thread([this, &view, path] {
    const int error = view.List(path, [this](const std::string& name, const struct stat& st) { Append(name, st); });
    std::lock_guard hold(lock_);
    if (!error && entries_.empty()) AddDots();
    error_ = error;
    ended_ = true;
    grown_.notify_all();
  });
}

bool FolderListing::Entry(std::size_t at, bool wait, std::string& name, struct stat& st, int& error) {
  std::unique_lock hold(lock_);
  if (wait) grown_.wait(hold, [&] { return at < entries_.size() || ended_; });
  error = error_;
  // Without wait, a reader may be ahead of the lister; error stays 0 unless the listing ended with
  // one.
  if (at >= entries_.size()) return false;
  name = entries_[at].first;
  st = entries_[at].second;
  return true;
}

void FolderListing::Append(const std::string& name, const struct stat& st) {
  std::lock_guard hold(lock_);
  if (entries_.empty()) AddDots();
  entries_.emplace_back(name, st);
  grown_.notify_all();
}

void FolderListing::AddDots() {
  const struct stat none {};
  entries_.emplace_back(".", none);
  entries_.emplace_back("..", none);
}

void FolderListing::WaitForLister() {
  if (lister_.joinable()) lister_.join();
}
