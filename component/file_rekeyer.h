#pragma once
// A protected file given other keys by writing its header anew in front of
// the payload's bytes as they are. The new file is written beside the old
// one and renamed over it, so that a crash leaves either file whole, one the
// old keys open or one the new keys open.
#include <string>
#include <string_view>

#include "component/file_crypter.h"
#include "component/header_rekey.h"

namespace qel {

struct RekeyOptions {
  RekeyPlan plan;
  KdfParams kdf;                  // of a new key text
  MasterKeys* opening = nullptr;  // the old key text's master keys, and the identities
  MasterKeys* writing = nullptr;  // the job's, which derive the new key text's once
  const std::atomic<bool>* cancelled = nullptr;
  FailedSide* failed_side = nullptr;  // set when the call fails, if given
};

// `old_key_text` opens the file (after the identities of `master_keys`);
// `new_key_text` is used where the plan replaces the key text. The file
// keeps its permission bits and gets this call's time as its change.
HRESULT RekeyFile(std::string_view old_key_text, std::string_view new_key_text, const std::string& path,
                  const RekeyOptions& options, FileSystem& files = SystemFileSystem());

}  // namespace qel
