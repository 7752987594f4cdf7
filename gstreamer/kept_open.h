#pragma once
// What qelsrc keeps of an opened file between a stop and the next start:
// playbin, uridecodebin and the discoverer start and stop a source several
// times while they set up, and opening again would derive the key again.
// It is reused only for the same path, naming the same unchanged file, and
// the same key or identities; it is the element's own, never shared.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "client/protected_stream.h"
#include "com/undumped_memory.h"
#include "contracts/file_stamp.h"

// What a file is opened with: a key text, or stored identities alone.
struct OpeningKey {
  std::string_view key_text;
  const std::vector<X25519Bytes>* identities = nullptr;  // when set, no key text
};

class KeptOpen {
 public:
  // Opens `path` with `key` through the component.
  static HRESULT Open(const std::string& path, const OpeningKey& key, std::unique_ptr<KeptOpen>& out);
  KeptOpen(const KeptOpen&) = delete;
  KeptOpen& operator=(const KeptOpen&) = delete;

  // True when opening `path` with `key` now would open just this.
  bool Serves(const std::string& path, const OpeningKey& key) const;
  IByteStreamReader* reader() const { return stream_.reader.Get(); }

 private:
  KeptOpen(const std::string& path, const OpeningKey& key, FileStamp stamp);

  const std::string path_;
  const bool by_identities_;
  const UndumpedText key_;  // the key text or the identities; out of core dumps, wiped when it goes
  const FileStamp stamp_;
  ProtectedStream stream_;
};
