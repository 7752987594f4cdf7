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
#include <string>

#include "client/key_file.h"
#include "client/unfinished_files.h"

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

// Why the entry `st` is no key to use; nothing when it is one.
std::string WhyUnused(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != ::geteuid()) return "not the user's own file";
  if (!Private(st)) return "others can read it; chmod 600 it to use it";
  return {};
}

std::optional<std::string> ReadStoredKey(int folder_fd, const char* name) {
  Descriptor fd(::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !WhyUnused(st).empty()) return std::nullopt;
  int error = 0;
  return ReadKeyFromDescriptor(fd.get(), error);
}

// A key file that reads back as exactly `key`: the reader drops one LF or
// CRLF, so a key that ends in CR gets a CRLF of its own.
std::string AsKeyFile(const std::string& key) { return key + (key.ends_with('\r') ? "\r\n" : "\n"); }

// The hidden name, made anew: one left by an add that was killed is stale.
int CreateTemporary(int folder_fd, const std::string& name) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(folder_fd, name.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST && ::unlinkat(folder_fd, name.c_str(), 0) == 0)
    fd = ::openat(folder_fd, name.c_str(), flags, 0600);
  return fd;
}

// Gives the written file `label`, from its descriptor: an add of the same
// label meanwhile may have put its own file under the hidden name.
int LinkWritten(int fd, int folder_fd, const std::string& label) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), folder_fd, label.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Removes the hidden name unless it is another add's by now.
void RemoveTemporary(int fd, int folder_fd, const std::string& name) {
  struct stat written {
  }, named{};
  if (::fstat(fd, &written) == 0 && ::fstatat(folder_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      written.st_ino == named.st_ino && written.st_dev == named.st_dev)
    ::unlinkat(folder_fd, name.c_str(), 0);
}

// Writes the key under a hidden name, then gives it its label in one step
// that fails when the label is taken.
std::string WriteKey(int folder_fd, const std::string& name, const std::string& label, const std::string& key) {
  Descriptor fd(CreateTemporary(folder_fd, name));
  if (fd.get() < 0) return ErrorText(name, errno);
  const std::string content = AsKeyFile(key);
  const bool written = ::write(fd.get(), content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
                       ::fsync(fd.get()) == 0;
  int error = written ? 0 : errno;
  if (!error) error = LinkWritten(fd.get(), folder_fd, label);
  RemoveTemporary(fd.get(), folder_fd, name);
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
  // The signal watcher removes it should the tool be stopped meanwhile.
  const std::string temporary = "." + label + ".new";
  AddUnfinishedFile(folder_ + "/" + temporary);
  std::string error = WriteKey(folder.get(), temporary, label, key);
  ForgetUnfinishedFile(folder_ + "/" + temporary);
  return error;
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

std::string FileKeyStore::Labels(StoredLabels& labels) const {
  labels = {};
  int fd = -1;
  if (std::string error = OpenFolder(folder_, fd); !error.empty() || fd < 0) return error;
  DIR* entries = ::fdopendir(fd);
  if (!entries) {
    ::close(fd);
    return ErrorText(folder_, errno);
  }
  while (const dirent* entry = ::readdir(entries)) {
    const std::string name = entry->d_name;
    struct stat st {};
    if (name[0] == '.') continue;  // ., .., and the keys being written
    if (!IsValidKeyLabel(name))
      ++labels.skipped;
    else if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      labels.labels.push_back({name, folder_, WhyUnused(st)});
  }
  ::closedir(entries);
  std::sort(labels.labels.begin(), labels.labels.end(),
            [](const StoredLabel& a, const StoredLabel& b) { return a.label < b.label; });
  return {};
}

std::string FileKeyStore::Keys(std::vector<StoredKey>& keys) const {
  keys.clear();
  StoredLabels held;
  if (std::string error = Labels(held); !error.empty()) return error;
  int fd = -1;
  if (std::string error = OpenFolder(folder_, fd); !error.empty() || fd < 0) return error;
  Descriptor folder(fd);
  for (const StoredLabel& stored : held.labels) {
    if (!stored.unused.empty()) continue;
    if (auto key = ReadStoredKey(fd, stored.label.c_str())) {
      keys.emplace_back(stored.label, *key);
      WipeKey(*key);
    }
  }
  return {};
}
