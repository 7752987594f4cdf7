#include "qel/mount/fuse_operations.h"

#include <fcntl.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qel/mount/folder_listing.h"
#include "qel/mount/protected_view.h"

namespace {

constexpr double kAttributesKept = 1.0;  // seconds

// What an open file handle reads through: the stream of the .qel as it was
// opened, whatever later takes its name. The reader unseals ahead of reads
// that come in order.
struct OpenFile {
  explicit OpenFile(std::shared_ptr<const CheckedFile> opened) : file(std::move(opened)) {}
  const std::shared_ptr<const CheckedFile> file;
};

// The handles open, so that those a player still holds when the mount ends
// (a signal) are let go with the mount, whose end releases no handle.
template <class Handle>
class OpenHandles {
 public:
  Handle* Add(std::unique_ptr<Handle> opened) {
    Handle* handle = opened.get();
    std::lock_guard hold(lock_);
    handles_.emplace(handle, std::move(opened));
    return handle;
  }
  void Remove(Handle* handle) {
    std::unique_ptr<Handle> closing;
    std::lock_guard hold(lock_);
    const auto it = handles_.find(handle);
    if (it == handles_.end()) return;
    closing = std::move(it->second);
    handles_.erase(it);
  }
  void Clear() {
    std::lock_guard hold(lock_);
    handles_.clear();
  }

 private:
  std::mutex lock_;
  std::map<Handle*, std::unique_ptr<Handle>> handles_;
};

OpenHandles<OpenFile>& Files() {
  static OpenHandles<OpenFile> files;
  return files;
}

// A folder's listing uses the view from a thread of its own: each ends
// before the view does.
OpenHandles<FolderListing>& Folders() {
  static OpenHandles<FolderListing> folders;
  return folders;
}

ProtectedView& View() { return *static_cast<ProtectedView*>(fuse_get_context()->private_data); }

OpenFile& Opened(const fuse_file_info* info) { return *reinterpret_cast<OpenFile*>(info->fh); }

void* Init(fuse_conn_info* connection, fuse_config* config) {
  connection->max_read = kLargeRead;
  connection->max_readahead = kLargeRead;
  // Opens drop the cached pages of a changed .qel; a read need not ask for
  // the attributes first.
  connection->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
  // Every listing gives the attributes with the names, which ls -l and
  // file managers ask for next, rather than only the first.
  connection->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  // Each open says itself whether the cached pages stay (keep_cache).
  config->kernel_cache = 0;
  config->auto_cache = 0;
  config->no_rofd_flush = 1;
  // Each request is a round trip through the kernel, which costs more than
  // our answer: a listing's names and attributes serve the lookups that
  // follow it for a moment. A .qel replaced meanwhile is seen at its next
  // open, which drops what the kernel holds of the older, and by every look
  // after that moment. A name that was not there is asked for each time.
  config->entry_timeout = kAttributesKept;
  config->attr_timeout = kAttributesKept;
  config->negative_timeout = 0;
  return fuse_get_context()->private_data;
}

int GetAttributes(const char* path, struct stat* st, fuse_file_info*) { return -View().Attributes(path, *st); }

FolderListing& Folder(const fuse_file_info* info) { return *reinterpret_cast<FolderListing*>(info->fh); }

int OpenFolder(const char*, fuse_file_info* info) {
  info->fh = reinterpret_cast<std::uint64_t>(Folders().Add(std::make_unique<FolderListing>()));
  return 0;
}

// Gives at least one entry from `offset` unless the listing ended, then as
// many more as are there and fit. Only a listing served by offset gives the
// kernel each entry's attributes with its name, which the lookups after a
// listing find.
int ReadFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info* info,
               fuse_readdir_flags flags) {
  FolderListing& folder = Folder(info);
  if (offset == 0 || !folder.started()) folder.Start(View(), path);
  const auto plus = (flags & FUSE_READDIR_PLUS) ? FUSE_FILL_DIR_PLUS : fuse_fill_dir_flags{};
  const auto first = static_cast<std::size_t>(offset);
  std::string name;
  struct stat st {};
  int error = 0;
  for (std::size_t at = first; folder.Entry(at, at == first, name, st, error); ++at) {
    const bool dots = at < 2;
    if (fill(buffer, name.c_str(), dots ? nullptr : &st, static_cast<off_t>(at + 1),
             dots ? fuse_fill_dir_flags{} : plus))
      break;
  }
  return -error;
}

int ReleaseFolder(const char*, fuse_file_info* info) {
  Folders().Remove(&Folder(info));
  return 0;
}

int Open(const char* path, fuse_file_info* info) {
  if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  std::shared_ptr<const CheckedFile> file;
  bool keep_cache = false;
  if (const int error = View().Open(path, file, keep_cache)) return -error;
  // Reads go to the daemon as the reader asks them, up to kLargeRead,
  // rather than as the kernel's 128 KiB read-ahead: a large read costs one
  // round trip and one copy, and no plain page stays in the kernel's cache
  // once read. A private mapping still reads through that cache.
  info->direct_io = 1;
  info->keep_cache = keep_cache;
  // The size and times the kernel holds may be the older file's.
  if (!keep_cache) fuse_invalidate_path(fuse_get_context()->fuse, path);
  info->fh = reinterpret_cast<std::uint64_t>(Files().Add(std::make_unique<OpenFile>(std::move(file))));
  return 0;
}

// A chunk that fails its check is an I/O error for the reads that touch it.
int ReadErrno(HRESULT hr) {
  const int err = ErrnoFromStatus(hr);
  return err ? err : EIO;
}

int Read(const char* path, char* buffer, std::size_t size, off_t offset, fuse_file_info* info) {
  OpenFile& opened = Opened(info);
  // A handle of a .qel since replaced under its name, and opened anew, ends.
  if (!View().IsLatest(path, opened.file->stamp)) return -ESTALE;
  std::int32_t read = 0;
  const HRESULT hr = opened.file->stream->reader->SyncRead(offset, static_cast<std::int32_t>(size),
                                                           reinterpret_cast<std::uint8_t*>(buffer), &read);
  if (FAILED(hr)) {
    View().TellReadFailure(path, *opened.file, hr);
    return -ReadErrno(hr);
  }
  return read;
}

// Read into a buffer FUSE frees once it replied. Programs ask any size, and
// buffers of every size would fragment the heap of a daemon that serves for
// days: each is a power of two, which the next reads of that class reuse.
int ReadIntoBuffer(const char* path, fuse_bufvec** reply, std::size_t size, off_t offset, fuse_file_info* info) {
  auto* buffers = static_cast<fuse_bufvec*>(std::malloc(sizeof(fuse_bufvec)));
  void* bytes = std::malloc(std::bit_ceil(size));
  if (!buffers || !bytes) {
    std::free(buffers);
    std::free(bytes);
    return -ENOMEM;
  }
  const int read = Read(path, static_cast<char*>(bytes), size, offset, info);
  *buffers = fuse_bufvec{};
  buffers->count = 1;
  buffers->buf[0].size = read < 0 ? 0 : static_cast<std::size_t>(read);
  buffers->buf[0].mem = bytes;
  buffers->buf[0].fd = -1;
  *reply = buffers;
  return read < 0 ? read : 0;
}

int Release(const char*, fuse_file_info* info) {
  Files().Remove(&Opened(info));
  return 0;
}

void Destroy(void*) {
  Folders().Clear();
  Files().Clear();
}

fuse_operations MakeOperations() {
  fuse_operations operations{};
  operations.init = Init;
  operations.getattr = GetAttributes;
  operations.opendir = OpenFolder;
  operations.readdir = ReadFolder;
  operations.releasedir = ReleaseFolder;
  operations.open = Open;
  operations.read_buf = ReadIntoBuffer;
  operations.release = Release;
  operations.destroy = Destroy;
  return operations;
}

}  // namespace

const fuse_operations& ProtectedViewOperations() {
  static const fuse_operations operations = MakeOperations();
  return operations;
}
