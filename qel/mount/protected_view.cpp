#include "qel/mount/protected_view.h"

#include <dirent.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "client/failure_place.h"
#include "com/status_text.h"
#include "contracts/qel_names.h"
#include "qel/mount/listing_checks.h"

namespace {

constexpr mode_t kWriteAndSpecialBits = S_IWUSR | S_IWGRP | S_IWOTH | S_ISUID | S_ISGID | S_ISVTX;

// FUSE's "/a/b" as a name under the source folder.
std::string SourceName(const std::string& path) { return path == "/" ? "." : path.substr(1); }

std::string Child(const std::string& folder, const std::string& name) {
  return folder == "." ? name : folder + "/" + name;
}

// The name NAME.qel shows as, or "" when it shows as none: "..qel" and
// "...qel" would be the folder itself and its parent.
std::string ShownName(const std::string& name) {
  if (!name.ends_with(kQelSuffix)) return {};
  std::string shown = name.substr(0, name.size() - kQelSuffixLength);
  return shown == "." || shown == ".." ? std::string() : shown;
}

struct stat FolderAttributes(struct stat st) {
  st.st_mode &= ~kWriteAndSpecialBits;
  return st;
}

struct stat FileAttributes(const CheckedFile& file) {
  struct stat st = file.source;
  st.st_mode &= ~kWriteAndSpecialBits;
  st.st_size = file.plain_length;
  st.st_blocks = (file.plain_length + 511) / 512;
  st.st_nlink = 1;
  return st;
}

bool Opens(const std::shared_ptr<const CheckedFile>& file) { return file && SUCCEEDED(file->status); }

std::string WhyNotShown(HRESULT status, const CheckedFiles& files) {
  return KeyDoesNotOpen(status) ? files.WhatDoesNotOpen() : "it is damaged: " + DescribeStatus(status);
}

}  // namespace

ProtectedView::ProtectedView(int folder, const std::string& key, const std::vector<X25519Bytes>& identities,
                             bool tell_skipped)
    : paths_(folder),
      files_(key, identities, tell_skipped),
      tell_skipped_(tell_skipped),
      later_([this](const std::string& qel) {
        int error = 0;
        CheckedAt(qel, paths_.Open(qel, true), false, error);
      }) {}

std::shared_ptr<const CheckedFile> ProtectedView::Checked(const std::string& name, bool with_stream, int& error) {
  const std::string qel = name + kQelSuffix;
  const SourceEntry entry = paths_.Open(qel, true);
  // The kernel lets no other lookup of the folder on meanwhile.
  std::optional<KeyDerivation> derivation;
  if (entry.found() && files_.DerivesLong(qel, entry, derivation)) {
    later_.Add(qel);
    if (tell_skipped_) std::fprintf(stderr, "qel: %s is not shown yet: its key takes long to derive\n", qel.c_str());
    error = ENOENT;
    return nullptr;
  }
  return CheckedAt(qel, entry, with_stream, error, derivation);
}

std::shared_ptr<const CheckedFile> ProtectedView::CheckedAt(const std::string& qel, const SourceEntry& entry,
                                                            bool with_stream, int& error,
                                                            const std::optional<KeyDerivation>& read) {
  if (entry.into_mount()) TellSkipped(qel, {}, "it is a link into the mount");
  if (!entry.found()) {
    error = entry.error();
    return nullptr;
  }
  auto file = files_.Get(qel, entry, with_stream, error, read);
  if (!file || Opens(file)) return file;
  // A file the key does not open is left out, as one that is not there.
  TellSkipped(qel, file->stamp, WhyNotShown(file->status, files_));
  error = ENOENT;
  return nullptr;
}

bool ProtectedView::NewTo(std::map<std::string, FileStamp>& seen, const std::string& name, const FileStamp& stamp) {
  std::lock_guard hold(lock_);
  const auto [it, first] = seen.try_emplace(name, stamp);
  if (!first && it->second == stamp) return false;
  it->second = stamp;
  return true;
}

void ProtectedView::TellSkipped(const std::string& qel, const FileStamp& stamp, const std::string& why) {
  if (!tell_skipped_) return;
  if (!NewTo(told_, qel, stamp)) return;
  std::fprintf(stderr, "qel: %s is not shown: %s\n", qel.c_str(), why.c_str());
}

int ProtectedView::Attributes(const std::string& path, struct stat& st) {
  const std::string name = SourceName(path);
  if (const SourceEntry folder = paths_.Open(name, false); folder.found() && S_ISDIR(folder.status().st_mode)) {
    st = FolderAttributes(folder.status());
    return 0;
  }
  int error = 0;
  const auto file = Checked(name, false, error);
  if (!file) return error;
  st = FileAttributes(*file);
  return 0;
}

int ProtectedView::List(const std::string& path, const AddEntry& add) {
  const std::string name = SourceName(path);
  const SourceEntry folder = paths_.Open(name, false);
  if (!folder.found()) return folder.error();
  const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    return error;
  }
  std::set<std::string> folders;
  std::vector<std::pair<std::string, std::shared_ptr<const CheckedFile>>> known;
  std::vector<std::string> checked;  // each .qel by the index of its check
  // Each new file is opened, read and authenticated, and a new salt costs a
  // memory-hard key derivation: checks run side by side from the first.
  ListingChecks checks(CheckedFiles::kCheckingThreads, [this](const std::string& name) {
    int error = 0;
    return Checked(name, false, error);
  });
  struct stat st {};
  while (const dirent* entry = ::readdir(dir)) {
    const std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    // A file not named .qel is neither shown nor a folder: no look at it.
    if (entry->d_type == DT_REG && ShownName(child).empty()) continue;
    const SourcePaths::Kind kind = paths_.KindOf(fd, child, st);
    if (kind == SourcePaths::Kind::kFolder) {
      folders.insert(child);
      add(child, FolderAttributes(st));
      continue;
    }
    if (ShownName(child).empty()) continue;
    // A plain file seen as it was needs no second look; links and changed
    // files are walked to and checked.
    const std::string qel = Child(name, child);
    if (auto file = kind == SourcePaths::Kind::kFile ? files_.Known(qel, FileStampOf(st)) : nullptr) {
      known.emplace_back(child, std::move(file));
      continue;
    }
    checks.Add(qel.substr(0, qel.size() - kQelSuffixLength));
    checked.push_back(child);
  }
  ::closedir(dir);
  checks.AllAdded();
  // Files once every folder is known: a folder of the same name wins, as
  // Attributes has it.
  auto add_file = [&](const std::string& qel, const std::shared_ptr<const CheckedFile>& file) {
    const std::string shown = ShownName(qel);
    if (Opens(file) && !folders.count(shown)) add(shown, FileAttributes(*file));
  };
  for (const auto& [qel, file] : known) add_file(qel, file);
  std::size_t index = 0;
  for (std::shared_ptr<const CheckedFile> file; checks.Next(index, file);) add_file(checked[index], file);
  return 0;
}

int ProtectedView::Open(const std::string& path, std::shared_ptr<const CheckedFile>& file, bool& keep_cache) {
  int error = 0;
  file = Checked(SourceName(path), true, error);
  if (!file) return error;
  keep_cache = !NewTo(last_opened_, path, file->stamp);
  return 0;
}

bool ProtectedView::IsLatest(const std::string& path, const FileStamp& stamp) {
  std::lock_guard hold(lock_);
  const auto it = last_opened_.find(path);
  return it != last_opened_.end() && it->second == stamp;
}

void ProtectedView::TellReadFailure(const std::string& path, const CheckedFile& file, HRESULT status) {
  const std::string qel = SourceName(path) + kQelSuffix;
  if (!NewTo(told_failed_, qel, file.stamp)) return;
  std::string why = DescribeFailurePlace(file.stream->filter.Get(), status);
  if (why.empty()) why = DescribeStatus(status);
  if (tell_skipped_)
    std::fprintf(stderr, "qel: %s: %s\n", qel.c_str(), why.c_str());
  else
    ::syslog(LOG_ERR, "%s: %s", qel.c_str(), why.c_str());
}
