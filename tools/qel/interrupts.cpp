/*
 * Turns SIGINT and SIGTERM into work on a watcher thread that takes them with sigwait. Each signal
 * restores a terminal left without echo, and the first one cancels the running job. A second
 * signal, or one arriving while no job is set, exits at once with code 128 plus the signal number.
 */
#include "tools/qel/interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace interrupts {
namespace {

std::mutex lock;
IZRCryptoJobControl* running_job = nullptr;
int saved_tty = -1;
termios saved_modes{};
std::atomic<int> received{0};

sigset_t Signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void Watch() {
  const sigset_t set = Signals();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    std::lock_guard hold(lock);
    if (saved_tty >= 0) {
      ::tcsetattr(saved_tty, TCSANOW, &saved_modes);
      (void)!::write(saved_tty, "\n", 1);
    }
    // A second signal, or one with no job to stop, ends the tool now.
    if (received.exchange(signal) != 0 || !running_job) ::_exit(128 + signal);
    running_job->CancelFileCalls();
  }
}

}  // namespace

void Install() {
  const sigset_t set = Signals();
  // Threads created later inherit this mask, so the signals reach only sigwait if Install runs
  // before other threads start.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(Watch).detach();
}

void SetRunningJob(IZRCryptoJobControl* job) {
  std::lock_guard hold(lock);
  running_job = job;
}

void SetTerminalToRestore(int tty, const termios* modes) {
  std::lock_guard hold(lock);
  saved_tty = modes ? tty : -1;
  if (modes) saved_modes = *modes;
}

int Received() { return received.load(); }

}  // namespace interrupts
