#include "component/atomic_file.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "contracts/zr_crypto_status.h"

namespace qel {
namespace {

constexpr mode_t kPrivate = 0600;
constexpr int kNameTries = 100;

// Short, so that a target name up to the file system's limit still works.
std::string RandomHiddenName() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[8] = {};
  RAND_bytes(random, sizeof random);
  std::string name = ".qel-";
  for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name + ".part";
}

// Calls `make` with fresh hidden names until one is not taken; gives its
// error, and the name in `chosen` when it succeeded.
template <class Make>
int UnderFreshHiddenName(std::string& chosen, Make make) {
  for (int tries = 0; tries < kNameTries; ++tries) {
    const std::string name = RandomHiddenName();
    const int err = make(name.c_str());
    if (err == EEXIST) continue;
    if (err == 0) chosen = name;
    return err;
  }
  return EEXIST;
}

// Only a regular file, or a link (which is replaced, not written through),
// gives way to the target; a FIFO, a device or a socket never does.
bool Replaceable(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode); }

bool NoUnnamedFiles(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// fstatfs's f_type for every FUSE file system, whatever serves it.
constexpr std::int64_t kFuseKind = 0x65735546;

HRESULT FolderStatus(int err) {
  if (err == ENOENT || err == ENOTDIR) return QEL_E_NO_TARGET_FOLDER;
  if (err == EACCES || err == EPERM || err == EROFS) return QEL_E_TARGET_FOLDER_DENIED;
  return HResultFromWriteErrno(err);  // all of it is writing the target
}

}  // namespace

HRESULT AtomicFile::Create(const std::string& target, Existing existing, Durability durability, FileSystem& files,
                           AtomicFile& out) {
  const std::filesystem::path path(target);
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return QEL_E_TARGET_IS_FOLDER;
  const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
  int folder_fd = -1;
  if (const int err = files.OpenFolder(folder.c_str(), folder_fd)) return FolderStatus(err);

  out.files_ = &files;
  out.folder_ = PosixFile(folder_fd, files);
  out.name_ = name;
  out.existing_ = existing;
  if (const HRESULT hr = out.CheckExistingTarget(folder_fd); FAILED(hr)) return hr;
  out.durable_ = durability == Durability::kAlways || out.replacing_;
  if (const HRESULT hr = out.CreateFile(); FAILED(hr)) return hr;
  out.in_order_ = out.NeedsWritesInOrder();
  return S_OK;
}

// Only a file system with unnamed files, and not served through FUSE (where
// fusefat, for one, mixes up writes past the end), is known to take writes
// in any order; where the kind cannot be told, the safe way is taken.
bool AtomicFile::NeedsWritesInOrder() const {
  std::int64_t kind = 0;
  return !stand_in_.empty() || files_->FileSystemKind(folder_.fd(), kind) != 0 || kind == kFuseKind;
}

HRESULT AtomicFile::CheckExistingTarget(int folder_fd) {
  struct stat st {};
  if (const int err = files_->StatAt(folder_fd, name_.c_str(), false, st))
    return err == ENOENT ? S_OK : FolderStatus(err);
  // A link to a folder names a folder; a dangling one is only a link.
  struct stat linked {};
  if (S_ISDIR(st.st_mode) ||
      (S_ISLNK(st.st_mode) && files_->StatAt(folder_fd, name_.c_str(), true, linked) == 0 && S_ISDIR(linked.st_mode)))
    return QEL_E_TARGET_IS_FOLDER;
  if (existing_ == Existing::kKeep) return QEL_E_TARGET_EXISTS;
  if (!Replaceable(st)) return QEL_E_TARGET_NOT_FILE;
  replacing_ = true;
  return S_OK;
}

HRESULT AtomicFile::CreateFile() {
  int fd = -1;
  const int err = files_->CreateUnnamed(folder_.fd(), kPrivate, fd);
  if (err == 0) {
    file_ = PosixFile(fd, *files_);
    return S_OK;
  }
  return NoUnnamedFiles(err) ? CreateUnderStandInName() : FolderStatus(err);
}

HRESULT AtomicFile::CreateUnderStandInName() {
  int fd = -1;
  const int err = UnderFreshHiddenName(
      stand_in_, [&](const char* name) { return files_->CreateNamed(folder_.fd(), name, kPrivate, fd); });
  if (err != 0) return FolderStatus(err);
  file_ = PosixFile(fd, *files_);
  return S_OK;
}

AtomicFile::~AtomicFile() {
  if (files_ && !stand_in_.empty()) files_->Unlink(folder_.fd(), stand_in_.c_str());
}

HRESULT AtomicFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
  const int err = files_->Write(file_.fd(), offset, data);
  if (err != 0) return HResultFromWriteErrno(err);
  if (durable_) files_->StartWriteBack(file_.fd(), offset, data.size());
  return S_OK;
}

HRESULT AtomicFile::CopyFrom(int from_fd, std::uint64_t from, std::uint64_t to, std::uint64_t length) {
  const int err = files_->CopyRange(from_fd, from, file_.fd(), to, length);
  if (err != 0) return HResultFromWriteErrno(err);
  if (durable_) files_->StartWriteBack(file_.fd(), to, length);
  return S_OK;
}

HRESULT AtomicFile::Commit(mode_t mode) {
  HRESULT hr = SetMode(mode);
  if (SUCCEEDED(hr) && durable_) hr = HResultFromWriteErrno(files_->Flush(file_.fd()));
  if (SUCCEEDED(hr)) hr = PutInPlace();
  if (SUCCEEDED(hr) && durable_) hr = HResultFromWriteErrno(files_->Flush(folder_.fd()));
  return hr;
}

// A file system without modes (FAT through FUSE) keeps the file as it is,
// as cp does there.
HRESULT AtomicFile::SetMode(mode_t mode) {
  const int err = files_->SetMode(file_.fd(), mode);
  if (err == EPERM || err == ENOSYS || err == EOPNOTSUPP) return S_OK;
  return HResultFromWriteErrno(err);
}

// The written file is closed before it takes the target's name wherever it
// can be, so that a write-back failure reported at close loses nothing.
HRESULT AtomicFile::CloseFile() { return HResultFromWriteErrno(files_->Close(file_.Release())); }

HRESULT AtomicFile::PutInPlace() {
  if (!replacing_ && stand_in_.empty()) {
    const HRESULT hr = LinkUnderNewName();
    if (hr != QEL_E_TARGET_EXISTS || existing_ == Existing::kKeep) return hr;
  }
  // What holds the name now, not what held it at the start: rename() would
  // replace it unchecked, and a FIFO or a device may have taken its place.
  if (existing_ == Existing::kReplace) {
    if (const HRESULT took = TakeOverTheName(); FAILED(took)) return took;
  }
  return MoveStandInToTarget();
}

// Whatever has the target's name just before the rename is replaced as an
// existing target is: only a regular file or a link, and durably.
HRESULT AtomicFile::TakeOverTheName() {
  struct stat st {};
  if (files_->StatAt(folder_.fd(), name_.c_str(), false, st) != 0) return S_OK;
  if (!Replaceable(st)) return QEL_E_TARGET_NOT_FILE;
  replacing_ = true;
  if (durable_) return S_OK;
  durable_ = true;
  return HResultFromWriteErrno(files_->Flush(file_.fd()));
}

// An unnamed file is linked in one step, which fails on an existing name;
// it can be closed only once it has a name, and loses it again if the
// close fails.
HRESULT AtomicFile::LinkUnderNewName() {
  const int err = files_->Link(file_.fd(), folder_.fd(), name_.c_str());
  if (err == EEXIST) return QEL_E_TARGET_EXISTS;
  if (err != 0) return HResultFromWriteErrno(err);
  const HRESULT hr = CloseFile();
  if (FAILED(hr)) files_->Unlink(folder_.fd(), name_.c_str());
  return hr;
}

// rename() is what replaces a name in one step, and it needs a name to move.
HRESULT AtomicFile::MoveStandInToTarget() {
  if (stand_in_.empty()) {
    const int err =
        UnderFreshHiddenName(stand_in_, [&](const char* name) { return files_->Link(file_.fd(), folder_.fd(), name); });
    if (err != 0) return HResultFromWriteErrno(err);
  }
  if (const HRESULT hr = CloseFile(); FAILED(hr)) return hr;  // the destructor removes the stand-in
  const int err = existing_ == Existing::kKeep ? files_->RenameNoReplace(folder_.fd(), stand_in_.c_str(), name_.c_str())
                                               : files_->Rename(folder_.fd(), stand_in_.c_str(), name_.c_str());
  if (err == EEXIST) return QEL_E_TARGET_EXISTS;
  if (err != 0) return HResultFromWriteErrno(err);
  stand_in_.clear();
  return S_OK;
}

}  // namespace qel
