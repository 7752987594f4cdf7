#pragma once
// What a mount shows of its source folder: each NAME.qel that the key or a
// stored identity opens appears as NAME, with the plain length, the .qel's times and its mode less
// the write bits; subfolders appear read-only; nothing else appears. Left
// out: files the key does not open or that are damaged, links into the
// mount or that cannot be followed without entering it, folders that are
// links, and names that would show as ".", ".." or nothing. A listing
// and a lookup leave out for now the files whose keys take long to derive
// (higher work factors than qel writes) and check them in the background,
// one derivation at a time, so that they show once known. Paths
// are FUSE's: "/" or "/a/b". Each call gives 0 or an errno.
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qel/mount/background_checks.h"
#include "qel/mount/checked_files.h"
#include "qel/mount/source_paths.h"

class ProtectedView {
 public:
  using AddEntry = std::function<void(const std::string& name, const struct stat& st)>;

  // Takes over `folder`, an open descriptor of the source folder. With
  // `tell_skipped`, says on stderr once per file why it is not shown.
  // An empty `key` is none.
  ProtectedView(int folder, const std::string& key, const std::vector<X25519Bytes>& identities, bool tell_skipped);
  ProtectedView(const ProtectedView&) = delete;
  ProtectedView& operator=(const ProtectedView&) = delete;

  // Before the mount serves: the device whose files are never looked at.
  void SetMountDevice(dev_t device) { paths_.SetMountDevice(device); }

  int Attributes(const std::string& path, struct stat& st);
  // Gives each entry to `add` as soon as it is known, all on this thread:
  // the subfolders as the folder is read, then the files, each as its check
  // ends.
  int List(const std::string& path, const AddEntry& add);
  // The file to read `path` through, and whether the pages the kernel keeps
  // of that path may stay: only while it is the same .qel as before.
  int Open(const std::string& path, std::shared_ptr<const CheckedFile>& file, bool& keep_cache);
  // Whether `stamp` is still that of the last .qel opened as `path`. Once a
  // newer one was opened, reads of the older would put its pages among the
  // newer's in the kernel's cache.
  bool IsLatest(const std::string& path, const FileStamp& stamp);
  // Says once per .qel, as it is, why a read of it failed and where: on
  // stderr in the foreground, to the system log as a daemon.
  void TellReadFailure(const std::string& path, const CheckedFile& file, HRESULT status);

 private:
  std::shared_ptr<const CheckedFile> Checked(const std::string& name, bool with_stream, int& error);
  std::shared_ptr<const CheckedFile> CheckedAt(const std::string& qel, const SourceEntry& entry, bool with_stream,
                                               int& error, const std::optional<KeyDerivation>& read = {});
  // Whether `seen` held another stamp of `name`, or none; it holds `stamp`
  // from now on.
  bool NewTo(std::map<std::string, FileStamp>& seen, const std::string& name, const FileStamp& stamp);
  void TellSkipped(const std::string& qel, const FileStamp& stamp, const std::string& why);

  SourcePaths paths_;
  CheckedFiles files_;
  const bool tell_skipped_;
  std::mutex lock_;
  std::map<std::string, FileStamp> last_opened_;
  std::map<std::string, FileStamp> told_;         // the files said not to be shown, as they were
  std::map<std::string, FileStamp> told_failed_;  // the files whose reads were said to fail
  BackgroundChecks later_;                        // the last, so that it ends first
};
