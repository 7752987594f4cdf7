#pragma once
// A second thread that runs one job at a time for its owner, which starts a
// job, does its own share of the work meanwhile and then waits for the
// helper's. Chunks are independent, so this is how one call uses both cores.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "com/hresult.h"

namespace qel {

class HelperThread {
 public:
  HelperThread();
  ~HelperThread();
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

  // `job` runs on the helper; Finish must be called before the next Start.
  void Start(std::function<HRESULT()> job);
  // Waits for the job; gives its status.
  HRESULT Finish();

 private:
  void Loop();

  std::mutex lock_;
  std::condition_variable changed_;
  std::function<HRESULT()> job_;
  bool pending_ = false;
  bool stopping_ = false;
  HRESULT status_ = S_OK;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace qel
