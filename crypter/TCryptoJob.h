#pragma once
// What one encrypt or decrypt job shares between the crypter's window and
// its worker thread. The inputs are fixed before the worker starts; the
// running flag, the control reference and the outcome change only under
// JobLock, and every change is signalled on one condition variable.
#include <QString>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "com/com_ref.h"
#include "contracts/ZRCryptoTypes.h"

// How a job ended: S_OK, or the failing status and its text.
struct JobOutcome {
  HRESULT status = S_OK;
  QString text;
};

class TCryptoJob {
 public:
  // The window, before it starts a worker: a job in `encrypt`'s direction.
  void Begin(bool encrypt);
  // The worker: the component's control reference, for progress polling.
  void PublishCrypto(const ComRef<IZRCryptoSourceControl>& crypto);
  // The window, once the worker is freed.
  void DropCrypto();
  // The worker, once its file call has returned: clears the running flag.
  void End(JobOutcome outcome);
  // The worker thread's last step; nothing of the job is touched after it.
  void ThreadDone();

  // The window, between the turns of its drive loop, without JobLock held:
  // until the running flag is cleared, or `timeout` passes.
  void WaitForEnd(std::chrono::milliseconds timeout);
  // Until the worker thread has taken its last step.
  void WaitForThread();

  // Re-entrant, as a critical section is: a handler that the drive loop
  // runs while it holds the lock may take it again on the same thread.
  std::recursive_mutex JobLock;

  // Fixed before the worker starts.
  QString FSourcePath;
  QString FKeyText;
  bool FEncrypt = false;

  // Under JobLock. FOutcome is valid once FRunning is cleared.
  ComRef<IZRCryptoSourceControl> FCrypto;
  bool FRunning = false;
  JobOutcome FOutcome;

 private:
  std::condition_variable_any changed_;
  bool thread_done_ = true;
};
