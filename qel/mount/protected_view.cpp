#include "qel/mount/protected_view.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <thread>

namespace {

constexpr char kSuffix[] = ".qel";
constexpr std::size_t kSuffixLength = sizeof kSuffix - 1;
constexpr mode_t kWriteAndSpecialBits = S_IWUSR | S_IWGRP | S_IWOTH | S_ISUID | S_ISGID | S_ISVTX;

// FUSE's "/a/b" as a name under the source folder.
std::string SourceName(const std::string& path) { return path == "/" ? "." : path.substr(1); }

std::string Child(const std::string& folder, const std::string& name) {
  return folder == "." ? name : folder + "/" + name;
}

bool IsShownQel(const std::string& name) {
  return name.size() > kSuffixLength && name.compare(name.size() - kSuffixLength, kSuffixLength, kSuffix) == 0;
}

struct stat FolderAttributes(struct stat st) {
  st.st_mode &= ~kWriteAndSpecialBits;
  return st;
}

struct stat FileAttributes(const UnlockedFile& file) {
  struct stat st = file.source;
  st.st_mode &= ~kWriteAndSpecialBits;
  st.st_size = file.plain_length;
  st.st_blocks = (file.plain_length + 511) / 512;
  st.st_nlink = 1;
  return st;
}

bool Opens(const std::shared_ptr<const UnlockedFile>& file) { return file && SUCCEEDED(file->status); }

// Folders that are links are not followed, so no listing runs in a loop.
bool IsFolder(int folder, const std::string& name, struct stat& st) {
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

ProtectedView::ProtectedView(int folder, const std::string& key) : folder_(folder), files_(key) {}

ProtectedView::~ProtectedView() { ::close(folder_); }

std::shared_ptr<const UnlockedFile> ProtectedView::Unlocked(const std::string& name, bool with_stream, int& error) {
  auto file = files_.Get(folder_, name + kSuffix, with_stream, error);
  // A file the key does not open is left out, as one that is not there.
  if (file && FAILED(file->status)) error = ENOENT;
  return Opens(file) ? file : nullptr;
}

int ProtectedView::Attributes(const std::string& path, struct stat& st) {
  const std::string name = SourceName(path);
  if (IsFolder(folder_, name, st)) {
    st = FolderAttributes(st);
    return 0;
  }
  int error = 0;
  const auto file = Unlocked(name, false, error);
  if (!file) return error;
  st = FileAttributes(*file);
  return 0;
}

int ProtectedView::List(const std::string& path, const AddEntry& add) {
  const std::string name = SourceName(path);
  const int fd = ::openat(folder_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    return error;
  }
  std::set<std::string> folders;
  std::vector<std::string> qel_names;
  struct stat st {};
  while (const dirent* entry = ::readdir(dir)) {
    const std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    if (IsFolder(fd, child, st)) {
      folders.insert(child);
      add(child, FolderAttributes(st));
    } else if (IsShownQel(child)) {
      qel_names.push_back(child);
    }
  }
  ::closedir(dir);
  std::vector<std::string> sources;
  for (const auto& qel : qel_names) sources.push_back(Child(name, qel));
  const auto files = CheckAll(sources);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string shown = qel_names[i].substr(0, qel_names[i].size() - kSuffixLength);
    // A folder of the same name wins, as Attributes has it.
    if (Opens(files[i]) && !folders.count(shown)) add(shown, FileAttributes(*files[i]));
  }
  return 0;
}

std::vector<std::shared_ptr<const UnlockedFile>> ProtectedView::CheckAll(const std::vector<std::string>& names) {
  std::vector<std::shared_ptr<const UnlockedFile>> files(names.size());
  std::atomic<std::size_t> next{0};
  auto check = [&] {
    int error = 0;
    for (std::size_t i; (i = next++) < names.size();) files[i] = files_.Get(folder_, names[i], false, error);
  };
  // Each new file costs a memory-hard key derivation.
  std::thread helper;
  if (names.size() > 1) helper = std::thread(check);
  check();
  if (helper.joinable()) helper.join();
  return files;
}

int ProtectedView::Open(const std::string& path, std::shared_ptr<const UnlockedFile>& file, bool& keep_cache) {
  int error = 0;
  file = Unlocked(SourceName(path), true, error);
  if (!file) return error;
  std::lock_guard hold(lock_);
  const auto [it, first] = last_opened_.try_emplace(path, file->stamp);
  keep_cache = !first && it->second == file->stamp;
  it->second = file->stamp;
  return 0;
}

bool ProtectedView::IsLatest(const std::string& path, const SourceStamp& stamp) {
  std::lock_guard hold(lock_);
  const auto it = last_opened_.find(path);
  return it != last_opened_.end() && it->second == stamp;
}
