#pragma once
// Whole-file encryption and decryption, streaming in constant memory. The
// target appears only when complete; on failure it is left as it was.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "com/hresult.h"
#include "component/atomic_file.h"
#include "component/file_system.h"
#include "component/qel_format.h"

namespace qel {

// Progress of one file call, in KiB of plain media (total rounded up); for
// files over 2 TiB in the smallest larger power of two that keeps the counts
// within 32 bits. Written by the call, read from any thread; done equals
// total once the call has returned, however it ended.
struct Progress {
  std::atomic<std::int32_t> total{0};
  std::atomic<std::int32_t> done{0};
  // Set from any thread: the call stops with E_ABORT, as do later ones.
  std::atomic<bool> cancelled{false};

  void Start(std::uint64_t plain_bytes);
  void Advance(std::uint64_t plain_bytes_done);
  void Finish() { done.store(total.load()); }

 private:
  std::uint64_t UnitsRoundedUp(std::uint64_t bytes) const;

  int unit_log2_ = 10;  // written only by the file call's own thread
};

struct EncryptOptions {
  KdfParams kdf;
  // Fixed values make output reproducible for test vectors; random otherwise.
  const Salt* salt = nullptr;
  const NoncePrefix* nonce_prefix = nullptr;
  Existing existing = Existing::kReplace;
};

// The target gets the source's read and write bits less the process's
// umask; it is private while it is written. An encrypted target is on the
// disk when this returns, and so is any target that replaced a file. A
// source that changes while it is read fails the call (docs/file-safety.md).
HRESULT EncryptFile(std::string_view key_text, const std::string& source, const std::string& target, Progress& progress,
                    const EncryptOptions& options = {}, FileSystem& files = SystemFileSystem());
HRESULT DecryptFile(std::string_view key_text, const std::string& source, const std::string& target,
                    Progress& progress, Existing existing = Existing::kReplace,
                    FileSystem& files = SystemFileSystem());

}  // namespace qel
