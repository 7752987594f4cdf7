#pragma once
// The checks of one listing, run side by side as the listing finds the
// files, and given back as each ends: the first new file's key derivation
// starts while the folder is still being read, and a file checked early is
// listed while the others are checked. Up to `threads` threads, started as
// names come.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qel/mount/checked_files.h"

class ListingChecks {
 public:
  using Check = std::function<std::shared_ptr<const CheckedFile>(const std::string& name)>;
  ListingChecks(std::size_t threads, Check check) : threads_(threads), check_(std::move(check)) {}
  // Waits for the checks under way; those not begun are not made.
  ~ListingChecks();
  ListingChecks(const ListingChecks&) = delete;
  ListingChecks& operator=(const ListingChecks&) = delete;

  // The checks are numbered in the order their names are added.
  void Add(std::string name);
  // No name comes after.
  void AllAdded();
  // Waits for the next check to end, and gives its number and result; false
  // once every check added was given.
  bool Next(std::size_t& index, std::shared_ptr<const CheckedFile>& result);

 private:
  void Run();

  const std::size_t threads_;
  const Check check_;
  std::mutex lock_;
  std::condition_variable added_;
  std::condition_variable ended_;
  std::deque<std::string> names_;  // every name added, in order
  std::size_t next_ = 0;           // the first name no thread took
  std::size_t given_ = 0;
  bool all_added_ = false;
  bool stopping_ = false;
  std::deque<std::pair<std::size_t, std::shared_ptr<const CheckedFile>>> results_;  // ended, not given
  std::vector<std::thread> running_;
};
