#pragma once
// Reads of one open file as the kernel asks for them, through the reader:
// once they come in order, the next span is decrypted on a helper thread
// while the kernel takes the one before, so a reader in order does not wait
// for the decryption, which the kernel's small read-ahead requests would
// otherwise wait for at every span. Other reads go to the reader at once.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "contracts/filter_interfaces.h"

class ReadAhead {
 public:
  ReadAhead(IByteStreamReader& reader, std::int64_t length);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // As IByteStreamReader::SyncRead.
  HRESULT Read(std::int64_t offset, std::int32_t size, std::uint8_t* out, std::int32_t& read);

 private:
  // Plain bytes of the stream from `start`, as the reader gave them.
  struct Span {
    std::int64_t start = -1;
    std::int32_t length = 0;
    HRESULT status = E_FAIL;
    std::vector<std::uint8_t> bytes;
    bool Covers(std::int64_t offset, std::int32_t size) const;
  };

  // Serves the read from a span decrypted ahead; false when none holds it.
  bool ReadAheadSpans(std::unique_lock<std::mutex>& hold, std::int64_t offset, std::int32_t size, std::uint8_t* out,
                      std::int32_t& read);
  void FetchAfter(std::int64_t end);
  void Fill();

  IByteStreamReader& reader_;
  const std::int64_t length_;
  std::mutex lock_;
  std::condition_variable changed_;
  Span ready_;  // the span reads are served from
  Span next_;   // the span after it, filled by the helper
  bool filling_ = false;
  bool ending_ = false;
  std::int64_t last_end_ = -1;  // where the last read the reader served ended
  std::thread helper_;
};
