#pragma once
// Opens runs of chunks straight into the caller's buffer, the second half
// of each run on a helper thread: chunks are independent, so a long read
// uses both cores. Used by one thread at a time.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "component/chunk_cipher.h"
#include "component/posix_file.h"

namespace qel {

class ParallelOpener {
 public:
  // Runs shorter than this are not worth a second thread.
  static constexpr std::uint64_t kMinChunks = 4;
  // A run longer than this is opened in several steps.
  static constexpr std::uint64_t kMaxChunks = 64;

  ParallelOpener(const PosixFile& file, std::uint64_t plain_length, const SecretKey& payload_key,
                 const NoncePrefix& prefix);
  ~ParallelOpener();
  ParallelOpener(const ParallelOpener&) = delete;
  ParallelOpener& operator=(const ParallelOpener&) = delete;

  bool ok() const { return own_.cipher.ok() && helper_.cipher.ok(); }

  // Opens chunks [first, first + count) into `out`, kChunkSize apart; the
  // last may be the stream's short one. On failure `out` holds no byte of
  // them.
  HRESULT Open(std::uint64_t first, std::uint64_t count, std::uint8_t* out);

 private:
  struct Worker {
    Worker(const SecretKey& key, const NoncePrefix& prefix) : cipher(key, prefix) {}
    ChunkCipher cipher;
    std::vector<std::uint8_t> sealed;
  };
  struct Job {
    std::uint64_t first = 0, count = 0;
    std::uint8_t* out = nullptr;
    HRESULT status = S_OK;
    bool pending = false;
  };

  HRESULT OpenRun(Worker& worker, std::uint64_t first, std::uint64_t count, std::uint8_t* out);
  void Start(const Job& job);
  // Waits for the helper's job; gives its status.
  HRESULT Finish();
  void HelperLoop();

  const PosixFile& file_;
  const std::uint64_t plain_length_;
  Worker own_, helper_;
  std::mutex lock_;
  std::condition_variable changed_;
  Job job_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace qel
