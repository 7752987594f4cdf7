/*
 * Decides what an -o name names by walking its links by hand, at most 40 hops. Each hop
 * canonicalizes the name's folder and ends at once if the name is one of this process's
 * descriptors. It also notes any hop in /dev, and follows the last component only while it is a
 * link. Descriptor 1 is standard output; any other descriptor, anything met under /dev, or else a
 * plain file make up the other answers.
 */
#include "qel/output_name.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinks = 40;  // as the kernel follows them

bool AllDigits(const std::string& text) {
  // Fewer than ten digits keeps stoi below INT_MAX: 999999999 is the largest accepted.
  return !text.empty() && text.size() < 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The descriptor `name` in the canonical `folder` is, when the folder holds
// this process's descriptors: /proc/PID/fd, or a thread's under /proc/PID/task.
std::optional<int> DescriptorOf(const fs::path& folder, const std::string& name) {
  const std::string own = "/proc/" + std::to_string(::getpid());
  const std::string path = folder.string();
  // Canonical folders turn /proc/self into /proc/PID, so /proc/self/fd matches too.
  const bool descriptors = path == own + "/fd" || (path.starts_with(own + "/task/") && path.ends_with("/fd"));
  if (!descriptors || !AllDigits(name)) return std::nullopt;
  return std::stoi(name);
}

bool UnderDev(const fs::path& folder) {
  const std::string path = folder.string();
  return path == "/dev" || path.starts_with("/dev/");
}

}  // namespace

OutputName ClassifyOutputName(const std::string& name) {
  fs::path path = name;
  bool under_dev = false;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    std::error_code error;
    const fs::path folder = fs::canonical(fs::absolute(path, error).parent_path(), error);
    if (error) break;  // the job says what is wrong with the folder
    const std::string file = path.filename().string();
    if (const auto fd = DescriptorOf(folder, file))
      return *fd == STDOUT_FILENO ? OutputName::kStandardOutput : OutputName::kOtherDescriptor;
    under_dev = under_dev || UnderDev(folder);
    struct stat st {};
    if (file.empty() || ::lstat((folder / file).c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    const fs::path linked = fs::read_symlink(folder / file, error);
    if (error) break;
    // A relative target is taken from the link's own folder.
    path = linked.is_absolute() ? linked : folder / linked;
  }
  return under_dev ? OutputName::kUnderDev : OutputName::kFile;
}
