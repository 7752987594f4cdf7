#include "qel/interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "client/unfinished_files.h"

namespace interrupts {
namespace {

std::mutex lock;
std::vector<IZRCryptoJobControl*> running_jobs;
int saved_tty = -1;
termios saved_modes{};
std::atomic<int> received{0};
pthread_t watcher;
bool watching = false;
bool stop_watching = false;

sigset_t Signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, signal);
  return set;
}

void* Watch(void*) {
  const sigset_t set = Signals();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    std::lock_guard hold(lock);
    if (stop_watching) return nullptr;
    if (saved_tty >= 0) {
      ::tcsetattr(saved_tty, TCSANOW, &saved_modes);
      (void)!::write(saved_tty, "\n", 1);
    }
    // With no job to stop, nothing is left on the disk: the tool ends now.
    // Running jobs are only ever cancelled, however often it is asked, so
    // that it removes its work (a stand-in name, on some file systems).
    int none = 0;
    received.compare_exchange_strong(none, signal);  // the first one names the exit status
    if (running_jobs.empty()) {
      RemoveUnfinishedFiles();
      ::_exit(128 + received.load());
    }
    for (IZRCryptoJobControl* job : running_jobs) job->CancelFileCalls();
  }
}

}  // namespace

void Install() {
  const sigset_t set = Signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Never detached: StopWatching may wake and join it even after it ended.
  watching = pthread_create(&watcher, nullptr, Watch, nullptr) == 0;
}

void StopWatching() {
  if (!watching) return;
  {
    std::lock_guard hold(lock);
    stop_watching = true;
  }
  pthread_kill(watcher, SIGHUP);  // only wakes it: it sees that it is done
  pthread_join(watcher, nullptr);
  watching = false;
}

void AddRunningJob(IZRCryptoJobControl* job) {
  std::lock_guard hold(lock);
  running_jobs.push_back(job);
}

void RemoveRunningJob(IZRCryptoJobControl* job) {
  std::lock_guard hold(lock);
  std::erase(running_jobs, job);
}

void SetTerminalToRestore(int tty, const termios* modes) {
  std::lock_guard hold(lock);
  saved_tty = modes ? tty : -1;
  if (modes) saved_modes = *modes;
}

int Received() { return received.load(); }

}  // namespace interrupts
