#pragma once
// Whole-file encryption and decryption, streaming in constant memory. The
// target appears only when complete; on failure it is left as it was.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "com/hresult.h"
#include "component/atomic_file.h"
#include "component/chunk_failure.h"
#include "component/file_system.h"
#include "component/master_keys.h"
#include "component/progress.h"
#include "component/qel_format.h"

namespace qel {

// Which side a failed call's status concerns: writing or naming the
// target, or anything else (the source, the key, the call itself).
enum class FailedSide { kSource, kTarget };

struct EncryptOptions {
  KdfParams kdf;
  // Where the files of one job keep their salt and master key; one of the
  // call's own when null.
  MasterKeys* master_keys = nullptr;
  // Fixed values make output reproducible for test vectors; random otherwise.
  const Salt* salt = nullptr;
  const NoncePrefix* nonce_prefix = nullptr;
  const Nonce* wrap_nonce = nullptr;
  const SecretKey* file_key = nullptr;
  // X25519 recipients the file is for, beside the key text unless
  // `no_key_text`: such a file is version 3.
  std::vector<X25519Key> recipients;
  bool no_key_text = false;
  // For test vectors: each recipient's ephemeral secret, in order.
  std::vector<const SecretKey*> ephemerals;
  Existing existing = Existing::kReplace;
  FailedSide* failed_side = nullptr;  // set when the call fails, if given
};

struct DecryptOptions {
  Existing existing = Existing::kReplace;
  MasterKeys* master_keys = nullptr;  // as for EncryptOptions
  FailedSide* failed_side = nullptr;  // as for EncryptOptions
  ChunkFailure* failure = nullptr;    // where a chunk failed, when one did
};

// The target gets the source's read and write bits less the process's
// umask; it is private while it is written. An encrypted target is on the
// disk when this returns, and so is any target that replaced a file. A
// source that changes while it is read fails the call (docs/file-safety.md).
HRESULT EncryptFile(std::string_view key_text, const std::string& source, const std::string& target, Progress& progress,
                    const EncryptOptions& options = {}, FileSystem& files = SystemFileSystem());
HRESULT DecryptFile(std::string_view key_text, const std::string& source, const std::string& target, Progress& progress,
                    const DecryptOptions& options = {}, FileSystem& files = SystemFileSystem());

}  // namespace qel
