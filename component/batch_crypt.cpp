#include "component/batch_crypt.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "component/chunk_cipher.h"
#include "contracts/zr_crypto_status.h"

namespace qel {
namespace {

constexpr std::uint64_t kChunksPerBatch = 16;

// How chunks lie going one way, in the source and in the target: how far
// apart they are in a batch's buffers.
struct Layout {
  std::uint64_t in_stride;
  std::uint64_t out_stride;
  HRESULT refused;       // a chunk the cipher refuses
  HRESULT source_short;  // the source ends early
  HRESULT source_long;   // the source goes on past the stream
};
constexpr Layout kSealing{kChunkSize, kSealedChunkSize, QEL_E_CRYPTO, QEL_E_SOURCE_CHANGED, QEL_E_SOURCE_CHANGED};
constexpr Layout kUnsealing{kSealedChunkSize, kChunkSize, QEL_E_CORRUPT, QEL_E_TRUNCATED, QEL_E_TRAILING_DATA};

// What one thread needs for one batch at a time.
struct Worker {
  Worker(const SecretKey& key, const NoncePrefix& prefix, const Layout& layout)
      : cipher(key, prefix), in(kChunksPerBatch * layout.in_stride), out(kChunksPerBatch * layout.out_stride) {}
  ChunkCipher cipher;
  PlainBuffer in, out;  // one of them plain
};

// For a target that must be written in order, lets each batch be written
// only after the one before it; a failure lets every waiting writer go.
class WriteTurns {
 public:
  explicit WriteTurns(bool in_order) : in_order_(in_order) {}

  // False when the job stopped before `batch`'s turn came.
  bool Await(std::uint64_t batch) {
    if (!in_order_) return true;
    std::unique_lock hold(lock_);
    changed_.wait(hold, [&] { return stopped_ || written_ == batch; });
    return !stopped_;
  }
  void Written() {
    Change([this] { ++written_; });
  }
  void Stop() {
    Change([this] { stopped_ = true; });
  }

 private:
  template <class Step>
  void Change(Step step) {
    if (!in_order_) return;
    {
      std::lock_guard hold(lock_);
      step();
    }
    changed_.notify_all();
  }

  const bool in_order_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::uint64_t written_ = 0;
  bool stopped_ = false;
};

class BatchJob {
 public:
  BatchJob(Way way, const RandomAccessSource& source, AtomicFile& target, std::size_t header_size,
           std::uint64_t plain_length, Progress& progress)
      : seal_(way == Way::kSeal),
        layout_(seal_ ? kSealing : kUnsealing),
        header_size_(header_size),
        source_(source),
        target_(target),
        plain_length_(plain_length),
        chunks_(ChunkCount(plain_length)),
        progress_(progress),
        turns_(target.writes_in_order()) {}

  std::uint64_t batches() const { return (chunks_ + kChunksPerBatch - 1) / kChunksPerBatch; }
  const Layout& layout() const { return layout_; }
  // The first chunk the cipher refused.
  std::uint64_t refused_chunk() const { return refused_chunk_; }

  // `at_target` tells whether a failure was the target's.
  HRESULT Run(std::uint64_t batch, Worker& worker, bool& at_target) {
    if (progress_.cancelled) return E_ABORT;
    const std::uint64_t first = batch * kChunksPerBatch;
    const std::uint64_t end = std::min(chunks_, first + kChunksPerBatch);
    const std::uint64_t in_length = Bytes(first, end, !seal_);
    HRESULT hr = ReadExactly(first, in_length, end == chunks_, worker);
    if (SUCCEEDED(hr)) hr = Transform(first, end, worker);
    const std::uint64_t out_length = Bytes(first, end, seal_);
    if (FAILED(hr)) return hr;
    if (!turns_.Await(batch)) return E_ABORT;  // another batch failed first
    hr = target_.WriteAt(OutOffset(first), std::span(worker.out).first(out_length));
    at_target = FAILED(hr);
    if (FAILED(hr)) return hr;
    turns_.Written();
    progress_.Advance(plain_done_ += Bytes(first, end, false));
    return S_OK;
  }

  void Stop() { turns_.Stop(); }

 private:
  // Where chunk `index` lies in the file read and in the file written.
  std::uint64_t InOffset(std::uint64_t index) const {
    return seal_ ? PlainChunkOffset(index) : SealedChunkOffset(header_size_, index);
  }
  std::uint64_t OutOffset(std::uint64_t index) const {
    return seal_ ? SealedChunkOffset(header_size_, index) : PlainChunkOffset(index);
  }

  // Bytes chunks [first, end) take, plain or sealed.
  std::uint64_t Bytes(std::uint64_t first, std::uint64_t end, bool sealed) const {
    const std::uint64_t plain = std::min(plain_length_, end * kChunkSize) - first * kChunkSize;
    return sealed ? plain + (end - first) * kTagSize : plain;
  }

  HRESULT ReadExactly(std::uint64_t first, std::uint64_t length, bool last, Worker& worker) const {
    const std::uint64_t offset = InOffset(first);
    std::size_t read = 0;
    HRESULT hr = source_.ReadAt(offset, std::span(worker.in).first(length), read);
    if (SUCCEEDED(hr) && read != length) hr = layout_.source_short;
    if (SUCCEEDED(hr) && last) {
      std::uint8_t probe = 0;
      hr = source_.ReadAt(offset + length, std::span(&probe, 1), read);
      if (SUCCEEDED(hr) && read != 0) hr = layout_.source_long;
    }
    return hr;
  }

  HRESULT Transform(std::uint64_t first, std::uint64_t end, Worker& worker) const {
    for (std::uint64_t i = first; i < end; ++i) {
      const std::uint8_t* in = worker.in.data() + (i - first) * layout_.in_stride;
      std::uint8_t* out = worker.out.data() + (i - first) * layout_.out_stride;
      const std::uint32_t plain = ChunkPlainLength(plain_length_, i);
      const auto index = static_cast<std::uint32_t>(i);
      const bool last = i + 1 == chunks_;
      const bool ok =
          seal_ ? worker.cipher.Seal(index, last, in, plain, out) : worker.cipher.Unseal(index, last, in, plain, out);
      if (!ok) {
        std::uint64_t none = kNoChunk;
        refused_chunk_.compare_exchange_strong(none, i);
        return layout_.refused;
      }
    }
    return S_OK;
  }

  const bool seal_;
  const Layout& layout_;
  const std::size_t header_size_;  // of the protected side
  const RandomAccessSource& source_;
  AtomicFile& target_;
  const std::uint64_t plain_length_, chunks_;
  Progress& progress_;
  std::atomic<std::uint64_t> plain_done_{0};
  WriteTurns turns_;
  static constexpr std::uint64_t kNoChunk = UINT64_MAX;
  mutable std::atomic<std::uint64_t> refused_chunk_{kNoChunk};
};

}  // namespace

HRESULT CryptBatches(Way way, const RandomAccessSource& source, AtomicFile& target, std::size_t header_size,
                     std::uint64_t plain_length, const SecretKey& payload_key, const NoncePrefix& prefix,
                     Progress& progress, bool& failed_at_target, ChunkFailure* failure) {
  BatchJob job(way, source, target, header_size, plain_length, progress);
  Worker workers[2] = {{payload_key, prefix, job.layout()}, {payload_key, prefix, job.layout()}};
  if (!workers[0].cipher.ok() || !workers[1].cipher.ok()) return QEL_E_CRYPTO;
  std::atomic<std::uint64_t> next{0};
  std::atomic<HRESULT> status{S_OK};
  std::atomic<bool> at_target{false};
  const auto work = [&](Worker& worker) {
    for (std::uint64_t batch; SUCCEEDED(status.load()) && (batch = next++) < job.batches();) {
      bool this_at_target = false;
      const HRESULT hr = job.Run(batch, worker, this_at_target);
      if (SUCCEEDED(hr)) continue;
      HRESULT ok = S_OK;
      if (status.compare_exchange_strong(ok, hr)) at_target = this_at_target;  // the first failure wins
      job.Stop();
    }
  };
  std::thread second(work, std::ref(workers[1]));
  work(workers[0]);
  second.join();
  failed_at_target = at_target.load();
  const HRESULT hr = status.load();
  if (failure && hr == job.layout().refused) *failure = ChunkFailureAt(job.refused_chunk(), plain_length, hr);
  return hr;
}

}  // namespace qel
