#pragma once
// The .qel files of a mount as its key opens them. Every open with a key
// costs a memory-hard key derivation, so what one found is kept per name
// and stamp: the verdict (whether the key opens the file, or why not) and
// the plain length, for as long as the file keeps its stamp, and the opened
// streams of the last few files, so that a player's open after a listing
// derives nothing again. A listing checks files through a few filters that
// stay alive, so the master keys they derived serve the next files, and it
// holds no file open once checked. A failure that says nothing of the file
// (no descriptor left, no memory, an I/O error) is no verdict and is not
// kept. Files that share a key derivation take turns at it (Derivations).
// The stored identities are tried first, on every file: a file with a stanza
// for one opens at no derivation, and takes no turn. The key and the
// identities stay in memory for files that appear later, and nowhere else.
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/protected_stream.h"
#include "contracts/file_stamp.h"
#include "qel/mount/derivations.h"
#include "qel/mount/key_derivation.h"
#include "qel/mount/source_paths.h"

// A .qel as the key and the identities found it: its verdict (which may be
// a failure), its plain length, and its stream while one is kept.
struct CheckedFile {
  struct stat source {};  // the .qel's own status, as it was opened
  FileStamp stamp;
  HRESULT status = E_FAIL;  // of opening it with the key: S_OK or a verdict
  std::int64_t plain_length = 0;
  std::shared_ptr<const ProtectedStream> stream;  // while kept
};

// Whether a failed verdict is the key's rather than the file's damage.
bool KeyDoesNotOpen(HRESULT status);

class CheckedFiles {
 public:
  // Checks at once, as a listing runs them: each holds a filter, with a
  // descriptor and a chunk.
  static constexpr std::size_t kCheckingThreads = 8;

  // With `tell_derivations`, says on stderr which file each derivation is
  // for. An empty `key` is none: the identities alone open files.
  CheckedFiles(const std::string& key, const std::vector<X25519Bytes>& identities, bool tell_derivations);
  ~CheckedFiles();
  CheckedFiles(const CheckedFiles&) = delete;
  CheckedFiles& operator=(const CheckedFiles&) = delete;

  // The file `name`, as `entry` leads to it now, with its stream when
  // `with_stream` and the key opens it; nothing when no verdict could be
  // had (errno in `error`). `read` is its key derivation, when DerivesLong
  // read it already, which it does only after finding no verdict kept.
  std::shared_ptr<const CheckedFile> Get(const std::string& name, const SourceEntry& entry, bool with_stream,
                                         int& error, const std::optional<KeyDerivation>& read = {});
  // Whether no verdict of `name` is kept and getting one takes a derivation
  // of higher work factors than qel writes, which no other file made; the
  // file's key derivation in `read` when it was read to tell.
  bool DerivesLong(const std::string& name, const SourceEntry& entry, std::optional<KeyDerivation>& read);
  // The verdict kept of `name` as `stamp` has it, if any; no file is read.
  std::shared_ptr<const CheckedFile> Known(const std::string& name, const FileStamp& stamp) {
    return Find(name, stamp, false);
  }
  // What does not open a file left out as not opened by it, for messages.
  std::string WhatDoesNotOpen() const;

 private:
  std::shared_ptr<const CheckedFile> Find(const std::string& name, const FileStamp& stamp, bool with_stream);
  std::shared_ptr<const CheckedFile> Open(const std::string& name, const SourceEntry& entry, bool with_stream,
                                          int& error, const std::optional<KeyDerivation>& read);
  // Both give the filter they opened the file with in `used`.
  std::shared_ptr<CheckedFile> Check(const SourceEntry& entry, ComRef<IBaseFilter>& used);
  std::shared_ptr<CheckedFile> Unlock(const SourceEntry& entry, ComRef<IBaseFilter>& used) const;
  // Opens `stream`'s file with the identities, then the key.
  HRESULT OpenStream(const SourceEntry& entry, ProtectedStream& stream) const;
  ComRef<IBaseFilter> TakeIdleFilter();
  void GiveBackFilter(ComRef<IBaseFilter> filter);
  void Keep(const std::string& name, const std::shared_ptr<const CheckedFile>& file);
  void KeepStreamOf(const std::string& name);

  std::string key_;
  std::vector<X25519Bytes> identities_;
  std::vector<X25519Bytes> recipients_;  // of the identities, for telling their files by the header
  const bool tell_derivations_;
  Derivations derivations_;
  std::mutex lock_;  // of the files and their streams
  std::unordered_map<std::string, std::shared_ptr<const CheckedFile>> files_;
  std::list<std::string> with_streams_;  // the names whose streams are kept, the oldest first
  // Each with the thread that used it last, whose allocator holds its
  // memory: a thread that takes back its own frees nothing another thread
  // allocated, which would wait on that thread's allocator.
  std::mutex filters_lock_;
  std::vector<std::pair<ComRef<IBaseFilter>, std::thread::id>> idle_filters_;
};
