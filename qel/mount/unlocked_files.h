#pragma once
// The .qel files of a mount as its key opens them. Every open with a key
// costs a memory-hard key derivation, so what one found is kept per name
// and stamp: whether the key opens the file and its plain length, for as
// long as the file keeps its stamp, and the opened streams of the last few
// files, so that a player's open after a listing derives nothing again. The
// key stays in memory for files that appear later, and nowhere else.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "client/protected_stream.h"
#include "qel/mount/source_stamp.h"

struct UnlockedFile {
  struct stat source {};  // the .qel's own status, as it was opened
  SourceStamp stamp;
  HRESULT status = E_FAIL;  // of opening it with the key
  std::int64_t plain_length = 0;
  std::shared_ptr<const ProtectedStream> stream;  // while kept
};

class UnlockedFiles {
 public:
  explicit UnlockedFiles(const std::string& key);
  ~UnlockedFiles();
  UnlockedFiles(const UnlockedFiles&) = delete;
  UnlockedFiles& operator=(const UnlockedFiles&) = delete;

  // The file `name` of `folder` as it is now, with its stream when
  // `with_stream`; nothing when it cannot be opened at all (errno in
  // `error`).
  std::shared_ptr<const UnlockedFile> Get(int folder, const std::string& name, bool with_stream, int& error);

 private:
  std::shared_ptr<const UnlockedFile> Find(const std::string& name, const SourceStamp& stamp, bool with_stream);
  std::shared_ptr<const UnlockedFile> Unlock(int fd, const struct stat& source) const;
  void Keep(const std::string& name, const std::shared_ptr<const UnlockedFile>& file);
  void KeepStreamOf(const std::string& name);

  std::string key_;
  std::mutex lock_;
  std::map<std::string, std::shared_ptr<const UnlockedFile>> files_;
  std::list<std::string> with_streams_;  // the names whose streams are kept, the oldest first
};
