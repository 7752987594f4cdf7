#include "qel/mount/checked_files.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "client/identity.h"
#include "client/key_file.h"
#include "client/stored_keys.h"
#include "contracts/zr_crypto_status.h"
#include "qel/mount/key_derivation.h"
#include "qel/mount/thread_apartment.h"

namespace {

// Each holds a descriptor and a window of plain chunks.
constexpr std::size_t kKeptStreams = 8;
// The filters kept for checks, one per checking thread, each with the
// master keys it derived and the last file it checked.
constexpr std::size_t kIdleFilters = CheckedFiles::kCheckingThreads;

// What is true of the file itself, whenever it is opened with this key.
bool IsVerdict(HRESULT status) {
  for (const HRESULT about_the_file : {QEL_E_NOT_PROTECTED, QEL_E_UNKNOWN_FORMAT, QEL_E_WRONG_KEY, QEL_E_CORRUPT,
                                       QEL_E_TRUNCATED, QEL_E_TRAILING_DATA})
    if (status == about_the_file) return true;
  return SUCCEEDED(status);
}

std::shared_ptr<CheckedFile> NewFile(const struct stat& source) {
  auto file = std::make_shared<CheckedFile>();
  file->source = source;
  file->stamp = FileStampOf(source);
  return file;
}

}  // namespace

bool KeyDoesNotOpen(HRESULT status) { return status == QEL_E_WRONG_KEY; }

CheckedFiles::CheckedFiles(const std::string& key, const std::vector<X25519Bytes>& identities, bool tell_derivations)
    : key_(key), identities_(identities), tell_derivations_(tell_derivations) {
  // Kept off swap where the limit allows.
  ::mlock(key_.data(), key_.size());
  if (!identities_.empty()) ::mlock(identities_.data(), identities_.size() * sizeof identities_[0]);
  for (const X25519Bytes& identity : identities_) {
    if (auto recipient = RecipientOf(identity)) recipients_.push_back(*recipient);
  }
}

CheckedFiles::~CheckedFiles() {
  ::munlock(key_.data(), key_.size());
  WipeKey(key_);
  WipeIdentities(identities_);
  if (!identities_.empty()) ::munlock(identities_.data(), identities_.size() * sizeof identities_[0]);
}

std::string CheckedFiles::WhatDoesNotOpen() const {
  if (identities_.empty()) return "the key does not open it";
  return key_.empty() ? "no stored identity opens it" : "neither the key nor a stored identity opens it";
}

std::shared_ptr<const CheckedFile> CheckedFiles::Get(const std::string& name, const SourceEntry& entry,
                                                     bool with_stream, int& error,
                                                     const std::optional<KeyDerivation>& read) {
  // A derivation read by DerivesLong says it found no verdict kept.
  if (!read) {
    if (auto found = Find(name, FileStampOf(entry.status()), with_stream)) return found;
  }
  // The stamp is taken before the file is read: a change meanwhile gives
  // it a stamp that asks again.
  std::shared_ptr<const CheckedFile> file;
  if (S_ISREG(entry.status().st_mode)) {
    file = Open(name, entry, with_stream, error, read);
  } else {
    auto other = NewFile(entry.status());  // never opened: a FIFO would wait
    other->status = QEL_E_NOT_PROTECTED;
    file = std::move(other);
  }
  if (!file) return nullptr;
  if (!IsVerdict(file->status)) {
    error = ErrnoFromStatus(file->status);
    if (error == 0) error = EIO;
    return nullptr;
  }
  Keep(name, file);
  return file;
}

bool CheckedFiles::DerivesLong(const std::string& name, const SourceEntry& entry, std::optional<KeyDerivation>& read) {
  if (key_.empty() || !S_ISREG(entry.status().st_mode) || Find(name, FileStampOf(entry.status()), false)) return false;
  KeyDerivation derivation;
  if (!ReadKeyDerivation(entry, recipients_, derivation)) return false;
  read = derivation;
  return derivation.IsSlow() && !derivations_.IsDone(derivation.id);
}

// A file whose derivation another check is making waits for it, and then
// derives nothing; its own verdict may have come meanwhile. A file a stored
// identity opens waits for none.
std::shared_ptr<const CheckedFile> CheckedFiles::Open(const std::string& name, const SourceEntry& entry,
                                                      bool with_stream, int& error,
                                                      const std::optional<KeyDerivation>& read) {
  KeyDerivation derivation;
  if (read) {
    derivation = *read;
  } else if (!ReadKeyDerivation(entry, recipients_, derivation)) {
    error = errno;
    return nullptr;
  }
  bool waited = false;
  const bool derives = !key_.empty() && derivation.needed && derivations_.Take(derivation.id, waited);
  if (waited && !derives) {
    if (auto found = Find(name, FileStampOf(entry.status()), with_stream)) return found;
  } else if (derives && tell_derivations_) {
    std::fprintf(stderr, "qel: deriving the key of %s (%s)\n", name.c_str(), derivation.Describe().c_str());
  }
  ComRef<IBaseFilter> used;
  auto file = with_stream ? Unlock(entry, used) : Check(entry, used);
  if (derives) derivations_.Done(derivation.id, IsVerdict(file->status) ? std::move(used) : nullptr);
  return file;
}

std::shared_ptr<const CheckedFile> CheckedFiles::Find(const std::string& name, const FileStamp& stamp,
                                                      bool with_stream) {
  std::lock_guard hold(lock_);
  const auto it = files_.find(name);
  if (it == files_.end() || it->second->stamp != stamp) return nullptr;
  const bool enough = !with_stream || it->second->stream || FAILED(it->second->status);
  if (!enough) return nullptr;
  if (it->second->stream) KeepStreamOf(name);
  return it->second;
}

// The verdict and plain length alone: the filter keeps no more of the file
// than its last one.
std::shared_ptr<CheckedFile> CheckedFiles::Check(const SourceEntry& entry, ComRef<IBaseFilter>& used) {
  EnterThreadApartment();
  auto file = NewFile(entry.status());
  ProtectedStream stream;
  stream.filter = TakeIdleFilter();
  file->status = OpenStream(entry, stream);
  std::int64_t available = 0;
  if (SUCCEEDED(file->status)) file->status = stream.reader->Length(&file->plain_length, &available);
  used = stream.filter;
  GiveBackFilter(std::move(stream.filter));
  return file;
}

std::shared_ptr<CheckedFile> CheckedFiles::Unlock(const SourceEntry& entry, ComRef<IBaseFilter>& used) const {
  EnterThreadApartment();
  auto file = NewFile(entry.status());
  auto stream = std::make_shared<ProtectedStream>();
  file->status = OpenStream(entry, *stream);
  std::int64_t available = 0;
  if (SUCCEEDED(file->status)) file->status = stream->reader->Length(&file->plain_length, &available);
  used = stream->filter;
  if (SUCCEEDED(file->status)) file->stream = std::move(stream);
  return file;
}

// The component opens the descriptor's own file, not the name again. With a
// key, it tries the identities it was given before the key.
HRESULT CheckedFiles::OpenStream(const SourceEntry& entry, ProtectedStream& stream) const {
  HRESULT hr = OpenProtectedStream(entry.ProcPath(), std::nullopt, stream);
  if (SUCCEEDED(hr) && !identities_.empty()) hr = GiveIdentities(identities_, stream.filter.Get());
  if (FAILED(hr)) return hr;
  return key_.empty() ? UnlockProtectedStreamWithIdentities(stream) : UnlockProtectedStream(key_, stream);
}

ComRef<IBaseFilter> CheckedFiles::TakeIdleFilter() {
  std::lock_guard hold(filters_lock_);
  if (idle_filters_.empty()) return nullptr;
  auto taken = std::find_if(idle_filters_.begin(), idle_filters_.end(),
                            [](const auto& idle) { return idle.second == std::this_thread::get_id(); });
  if (taken == idle_filters_.end()) taken = std::prev(idle_filters_.end());
  ComRef<IBaseFilter> filter = std::move(taken->first);
  idle_filters_.erase(taken);
  return filter;
}

void CheckedFiles::GiveBackFilter(ComRef<IBaseFilter> filter) {
  std::lock_guard hold(filters_lock_);
  if (filter && idle_filters_.size() < kIdleFilters)
    idle_filters_.emplace_back(std::move(filter), std::this_thread::get_id());
}

void CheckedFiles::Keep(const std::string& name, const std::shared_ptr<const CheckedFile>& file) {
  std::lock_guard hold(lock_);
  files_[name] = file;
  if (file->stream) KeepStreamOf(name);
}

void CheckedFiles::KeepStreamOf(const std::string& name) {
  with_streams_.remove(name);
  with_streams_.push_back(name);
  if (with_streams_.size() <= kKeptStreams) return;
  // The oldest keeps what the key made of it, without its stream.
  auto& oldest = files_[with_streams_.front()];
  auto without_stream = std::make_shared<CheckedFile>(*oldest);
  without_stream->stream.reset();
  oldest = std::move(without_stream);
  with_streams_.pop_front();
}
