#include "component/pipeline.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qel {
namespace {

constexpr std::size_t kRingSize = 8;

// Batch k enters stage s once stage s-1 has passed it; the reader reuses a
// slot only after the writer is done with it. Each stage ends after the
// batch marked last.
class Ring {
 public:
  Ring(std::size_t in_capacity, std::size_t out_capacity) : slots_(kRingSize) {
    for (Batch& b : slots_) {
      b.in.resize(in_capacity);
      b.out.resize(out_capacity);
    }
  }

  void RunStage(int stage, const std::function<HRESULT(Batch&)>& work) {
    for (std::uint64_t k = 0;; ++k) {
      if (!WaitForTurn(stage, k)) return;
      Batch& batch = slots_[k % kRingSize];
      const HRESULT hr = work(batch);
      if (!Pass(stage, k, hr, batch.last)) return;
    }
  }

  HRESULT status() const { return status_; }

 private:
  // False when the pipeline has stopped.
  bool WaitForTurn(int stage, std::uint64_t k) {
    std::unique_lock hold(lock_);
    const auto ready = [&] { return stage == 0 ? k < passed_[2] + kRingSize : k < passed_[stage - 1]; };
    changed_.wait(hold, [&] { return FAILED(status_) || ready(); });
    return SUCCEEDED(status_);
  }

  bool Pass(int stage, std::uint64_t k, HRESULT hr, bool last) {
    std::lock_guard hold(lock_);
    if (FAILED(hr) && SUCCEEDED(status_)) status_ = hr;
    passed_[stage] = k + 1;
    changed_.notify_all();
    return SUCCEEDED(status_) && !last;
  }

  std::vector<Batch> slots_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::uint64_t passed_[3] = {0, 0, 0};
  HRESULT status_ = S_OK;
};

}  // namespace

HRESULT RunPipeline(const PipelineStages& stages, std::size_t in_capacity, std::size_t out_capacity) {
  Ring ring(in_capacity, out_capacity);
  std::thread reader([&] { ring.RunStage(0, stages.read); });
  std::thread writer([&] { ring.RunStage(2, stages.write); });
  ring.RunStage(1, stages.transform);
  reader.join();
  writer.join();
  return ring.status();
}

}  // namespace qel
