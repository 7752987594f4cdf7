#pragma once
// Checks left to a thread of their own, so that no listing waits for a file
// whose key takes long to derive: each name once while it waits, in the
// order given. The thread starts with the first check, after the daemon
// left the foreground, and ends after the check under way.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

class BackgroundChecks {
 public:
  using Check = std::function<void(const std::string& name)>;
  explicit BackgroundChecks(Check check) : check_(std::move(check)) {}
  ~BackgroundChecks();
  BackgroundChecks(const BackgroundChecks&) = delete;
  BackgroundChecks& operator=(const BackgroundChecks&) = delete;

  void Add(const std::string& name);

 private:
  void Run();

  const Check check_;
  std::mutex lock_;
  std::condition_variable added_;
  std::deque<std::string> waiting_;
  std::set<std::string> queued_;  // waiting or under way
  bool ending_ = false;
  std::thread thread_;
};
