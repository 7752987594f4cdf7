#pragma once
// A listing of one open folder, made on a thread of its own and served in
// pieces by offset as its entries come: a folder of new files lists while
// they are checked. "." and ".." come first, once the folder opened.
#include <sys/stat.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qel/mount/protected_view.h"

class FolderListing {
 public:
  FolderListing() = default;
  // Waits for the listing under way.
  ~FolderListing() { WaitForLister(); }
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  // Lists `path` of `view` anew.
  void Start(ProtectedView& view, const std::string& path);
  bool started() const { return lister_.joinable(); }
  // Entry `at`, once there: with `wait`, waits for it or for the listing's
  // end. False when there is none (yet, without `wait`); then `error` holds
  // the listing's errno, if it failed.
  bool Entry(std::size_t at, bool wait, std::string& name, struct stat& st, int& error);

 private:
  void Append(const std::string& name, const struct stat& st);
  void AddDots();
  void WaitForLister();

  std::mutex lock_;
  std::condition_variable grown_;
  std::vector<std::pair<std::string, struct stat>> entries_;
  bool ended_ = false;
  int error_ = 0;
  std::thread lister_;
};
