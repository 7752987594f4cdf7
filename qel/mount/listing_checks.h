#pragma once
// The checks of one listing, run side by side as the listing finds the
// files: the first new file's key derivation starts while the folder is
// still being read, not after. Up to `threads` threads, started as names
// come; each result stays in the place of its name.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qel/mount/checked_files.h"

class ListingChecks {
 public:
  using Check = std::function<std::shared_ptr<const CheckedFile>(const std::string& name)>;
  ListingChecks(std::size_t threads, Check check) : threads_(threads), check_(std::move(check)) {}
  ~ListingChecks();
  ListingChecks(const ListingChecks&) = delete;
  ListingChecks& operator=(const ListingChecks&) = delete;

  // Gives the index of the result of `name`.
  std::size_t Add(std::string name);
  // Waits for every check added; each result at its name's index.
  std::vector<std::shared_ptr<const CheckedFile>> Results();

 private:
  void Run();
  void Finish();

  const std::size_t threads_;
  const Check check_;
  std::mutex lock_;
  std::condition_variable added_;
  std::deque<std::string> names_;  // every name added, in order
  std::size_t next_ = 0;           // the first name no thread took
  bool all_added_ = false;
  std::vector<std::shared_ptr<const CheckedFile>> results_;
  std::vector<std::thread> running_;
};
