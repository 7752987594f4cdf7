#include "qel/file_runner.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

#include "com/apartment.h"
#include "qel/interrupts.h"

namespace {

enum ExitStatus { kOk = 0, kFileFailed = 1 };

// Above this a file's own batches keep both cores busy.
constexpr std::uint64_t kLargeFile = std::uint64_t{64} << 20;

bool IsLarge(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kLargeFile;
}

class FileRunner {
 public:
  FileRunner(const std::vector<std::string>& files, bool two_at_a_time, const FileCommand& command)
      : files_(files), two_at_a_time_(two_at_a_time), command_(command), results_(files.size()) {
    std::size_t last_large = kNone;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const bool large = two_at_a_time && IsLarge(files[i]);
      wait_for_.push_back(large ? i : last_large);
      if (large) last_large = i;
    }
  }

  int Run() {
    // Counted before any starts: a thread that ends counts itself out.
    const int thread_count = two_at_a_time_ ? 2 : 1;
    running_ = thread_count;
    std::vector<std::thread> threads;
    for (int i = 0; i < thread_count; ++i) threads.emplace_back([this] { Work(); });
    const int status = Report();
    for (auto& thread : threads) thread.join();
    return status;
  }

 private:
  struct Result {
    bool done = false;
    bool signalled = false;  // a signal had come by the file's end
    Outcome outcome;
  };

  void Work() {
    CoInitialize();
    {
      ComRef<IBaseFilter> component;  // kept across this thread's files
      for (std::size_t i; (i = next_++) < files_.size() && WaitForTurn(i);) {
        Outcome outcome = command_(files_[i], !two_at_a_time_ || wait_for_[i] == i, component);
        std::lock_guard hold(lock_);
        results_[i] = {true, interrupts::Received() != 0, std::move(outcome)};
        changed_.notify_all();
      }
    }
    CoUninitialize();
    std::lock_guard hold(lock_);
    --running_;
    changed_.notify_all();
  }

  // A large file starts once every file before it has ended, and the files
  // after it once it has, so that it has both cores to itself and a signal
  // during it leaves the files after it unstarted. False after a signal.
  bool WaitForTurn(std::size_t i) {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [&] {
      if (interrupts::Received()) return true;
      if (wait_for_[i] == kNone) return true;
      if (wait_for_[i] != i) return results_[wait_for_[i]].done;
      return std::all_of(results_.begin(), results_.begin() + static_cast<long>(i),
                         [](const Result& result) { return result.done; });
    });
    return !interrupts::Received();
  }

  // Prints each outcome in the files' order.
  int Report() {
    int status = kOk;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      std::unique_lock hold(lock_);
      changed_.wait(hold, [&] { return results_[i].done || running_ == 0; });
      const Result& result = results_[i];
      // Not started, because a signal came first.
      if (!result.done) return 128 + interrupts::Received();
      std::fputs(result.outcome.report.c_str(), stdout);
      std::fflush(stdout);
      // A job that was being committed when the signal came has completed
      // and counts as done; no file after it is started.
      if (result.signalled) {
        if (!result.outcome.failure.empty() || i + 1 < files_.size()) status = 128 + interrupts::Received();
        return status;
      }
      if (!result.outcome.failure.empty()) {
        std::fprintf(stderr, "qel: %s: %s\n", files_[i].c_str(), result.outcome.failure.c_str());
        status = kFileFailed;
      }
    }
    return status;
  }

  const std::vector<std::string>& files_;
  const bool two_at_a_time_;
  const FileCommand& command_;
  static constexpr std::size_t kNone = SIZE_MAX;
  // For each file, the large file it waits for: itself if it is one.
  std::vector<std::size_t> wait_for_;
  std::atomic<std::size_t> next_{0};
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Result> results_;
  int running_ = 0;
};

}  // namespace

int RunFiles(const std::vector<std::string>& files, bool two_at_a_time, const FileCommand& command) {
  return FileRunner(files, two_at_a_time, command).Run();
}
