#include "client/unfinished_files.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

std::mutex lock;
std::vector<std::string> unfinished;

}  // namespace

void AddUnfinishedFile(const std::string& path) {
  std::lock_guard hold(lock);
  unfinished.push_back(path);
}

void ForgetUnfinishedFile(const std::string& path) {
  std::lock_guard hold(lock);
  if (auto found = std::find(unfinished.begin(), unfinished.end(), path); found != unfinished.end())
    unfinished.erase(found);
}

void RemoveUnfinishedFiles() {
  // Held for good: the process is about to end, and no writer may go on.
  lock.lock();
  for (const std::string& path : unfinished) ::unlink(path.c_str());
}
