#include "client/file_key_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "client/key_file.h"

namespace {

std::string ErrorText(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// Closes a descriptor when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The user's alone: owned by them, nothing for group or others.
bool Private(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0; }

// Opens the store's folder, refusing one that others may read.
std::string OpenFolder(const std::string& folder, int& fd) {
  fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? std::string() : ErrorText(folder, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !Private(st)) {
    ::close(fd);
    fd = -1;
    return folder + " can be read by others; make it the user's alone (chmod 700) to use it";
  }
  return {};
}

// Makes the folder and its parent, the user's alone.
std::string MakeFolder(const std::string& folder) {
  const std::string parent = folder.substr(0, folder.rfind('/'));
  for (const std::string& path : {parent.substr(0, parent.rfind('/')), parent, folder}) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return ErrorText(path, errno);
  }
  return {};
}

std::optional<std::string> ReadStoredKey(int folder_fd, const char* name) {
  Descriptor fd(::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !Private(st)) return std::nullopt;
  int error = 0;
  return ReadKeyFromDescriptor(fd.get(), error);
}

// Writes the key under a hidden name, then gives it its label in one step
// that fails when the label is taken.
std::string WriteKey(int folder_fd, const std::string& label, const std::string& key) {
  const std::string temporary = "." + label + ".new";
  Descriptor fd(::openat(folder_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return ErrorText(temporary, errno);
  // As a key file, so that the one line break read back off is this one.
  const std::string line = key + "\n";
  const bool written =
      ::write(fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd.get()) == 0;
  int error = written ? 0 : errno;
  if (!error && ::linkat(folder_fd, temporary.c_str(), folder_fd, label.c_str(), 0) != 0) error = errno;
  ::unlinkat(folder_fd, temporary.c_str(), 0);
  if (error == EEXIST) return "a key labelled '" + label + "' is stored already";
  if (error) return ErrorText(label, error);
  ::fsync(folder_fd);
  return {};
}

}  // namespace

std::unique_ptr<KeyStore> FileKeyStore::ForThisUser() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const std::string base = config && config[0] == '/' ? config : std::string(home ? home : "") + "/.config";
  return std::make_unique<FileKeyStore>(base + "/qel/keys");
}

std::string FileKeyStore::Add(const std::string& label, const std::string& key) const {
  if (!IsValidKeyLabel(label)) return kKeyLabelRule;
  if (key.empty() || key.size() > kMaxKeyFileSize) return "a key is 1 byte to 64 KiB";
  if (std::string error = MakeFolder(folder_); !error.empty()) return error;
  int fd = -1;
  if (std::string error = OpenFolder(folder_, fd); !error.empty() || fd < 0) return error;
  Descriptor folder(fd);
  return WriteKey(folder.get(), label, key);
}

std::string FileKeyStore::Remove(const std::string& label) const {
  int fd = -1;
  std::string error = IsValidKeyLabel(label) ? OpenFolder(folder_, fd) : std::string();
  if (!error.empty()) return error;
  Descriptor folder(fd);
  if (fd < 0 || ::unlinkat(fd, label.c_str(), 0) != 0) {
    if (fd < 0 || errno == ENOENT) return "no key labelled '" + label + "' is stored";
    return ErrorText(label, errno);
  }
  ::fsync(fd);
  return {};
}

std::string FileKeyStore::Labels(std::vector<std::string>& labels) const {
  labels.clear();
  int fd = -1;
  if (std::string error = OpenFolder(folder_, fd); !error.empty() || fd < 0) return error;
  DIR* entries = ::fdopendir(fd);
  if (!entries) {
    ::close(fd);
    return ErrorText(folder_, errno);
  }
  while (const dirent* entry = ::readdir(entries)) {
    if (IsValidKeyLabel(entry->d_name)) labels.emplace_back(entry->d_name);
  }
  ::closedir(entries);
  std::sort(labels.begin(), labels.end());
  return {};
}

std::string FileKeyStore::Keys(std::vector<StoredKey>& keys) const {
  keys.clear();
  std::vector<std::string> labels;
  if (std::string error = Labels(labels); !error.empty()) return error;
  int fd = -1;
  if (std::string error = OpenFolder(folder_, fd); !error.empty() || fd < 0) return error;
  Descriptor folder(fd);
  for (const std::string& label : labels) {
    if (auto key = ReadStoredKey(fd, label.c_str())) {
      keys.emplace_back(label, *key);
      WipeKey(*key);
    }
  }
  return {};
}
