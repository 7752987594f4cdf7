#include "qel/mount/unlocked_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "client/key_file.h"
#include "qel/mount/thread_apartment.h"

namespace {

// Each holds a descriptor and a window of plain chunks.
constexpr std::size_t kKeptStreams = 8;

}  // namespace

UnlockedFiles::UnlockedFiles(const std::string& key) : key_(key) {
  ::mlock(key_.data(), key_.size());  // kept off swap where the limit allows
}

UnlockedFiles::~UnlockedFiles() {
  ::munlock(key_.data(), key_.size());
  WipeKey(key_);
}

std::shared_ptr<const UnlockedFile> UnlockedFiles::Get(int folder, const std::string& name, bool with_stream,
                                                       int& error) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, 0) != 0) {
    error = errno;
    return nullptr;
  }
  if (auto found = Find(name, StampOf(st), with_stream)) return found;
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    error = errno;
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  // The stamp and the stream come from the same descriptor, so a file
  // replaced meanwhile is never cached under the other's stamp.
  auto file = Unlock(fd, st);
  ::close(fd);
  Keep(name, file);
  return file;
}

std::shared_ptr<const UnlockedFile> UnlockedFiles::Find(const std::string& name, const SourceStamp& stamp,
                                                        bool with_stream) {
  std::lock_guard hold(lock_);
  const auto it = files_.find(name);
  if (it == files_.end() || it->second->stamp != stamp) return nullptr;
  const bool enough = !with_stream || it->second->stream || FAILED(it->second->status);
  if (!enough) return nullptr;
  if (it->second->stream) KeepStreamOf(name);
  return it->second;
}

std::shared_ptr<const UnlockedFile> UnlockedFiles::Unlock(int fd, const struct stat& source) const {
  EnterThreadApartment();
  auto file = std::make_shared<UnlockedFile>();
  file->source = source;
  file->stamp = StampOf(source);
  auto stream = std::make_shared<ProtectedStream>();
  // The component opens the descriptor's own file, not the name again.
  file->status = OpenProtectedStream("/proc/self/fd/" + std::to_string(fd), key_, *stream);
  std::int64_t available = 0;
  if (SUCCEEDED(file->status)) file->status = stream->reader->Length(&file->plain_length, &available);
  if (SUCCEEDED(file->status)) file->stream = std::move(stream);
  return file;
}

void UnlockedFiles::Keep(const std::string& name, const std::shared_ptr<const UnlockedFile>& file) {
  std::lock_guard hold(lock_);
  files_[name] = file;
  if (file->stream) KeepStreamOf(name);
}

void UnlockedFiles::KeepStreamOf(const std::string& name) {
  with_streams_.remove(name);
  with_streams_.push_back(name);
  if (with_streams_.size() <= kKeptStreams) return;
  // The oldest keeps what the key made of it, without its stream.
  auto& oldest = files_[with_streams_.front()];
  auto without_stream = std::make_shared<UnlockedFile>(*oldest);
  without_stream->stream.reset();
  oldest = std::move(without_stream);
  with_streams_.pop_front();
}
