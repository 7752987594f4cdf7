#pragma once
// Key work that leaves no OpenSSL state on the caller's thread.
#include <openssl/crypto.h>

namespace qel {

// Runs `work` here, then frees the state OpenSSL made for this thread.
// OpenSSL frees a thread's state as the thread ends, but not once its
// clean-up at exit has run; the caller's thread may be a library's
// (GStreamer's streaming threads, FUSE's) that ends later. Cheaper than a
// thread of its own for each file unlocked, which halved the speed at
// which a folder of files was listed.
template <typename Work>
void RunLeavingNoThreadState(Work&& work) {
  work();
  OPENSSL_thread_stop();
}

}  // namespace qel
