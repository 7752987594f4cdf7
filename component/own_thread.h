#pragma once
// Key work that leaves no OpenSSL state on the caller's thread.
#include <thread>
#include <utility>

namespace qel {

// Runs `work` on a thread of its own and waits for it. OpenSSL keeps state
// for each thread that fetches an algorithm and frees it as the thread
// ends, but not once its clean-up at exit has run; the caller's thread may
// be a library's (GStreamer's streaming threads, FUSE's) that ends later.
template <typename Work>
void RunOnThreadOfItsOwn(Work&& work) {
  std::thread(std::forward<Work>(work)).join();
}

}  // namespace qel
