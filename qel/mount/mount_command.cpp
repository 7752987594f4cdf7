#include "qel/mount/mount_command.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/key_file.h"
#include "client/stored_keys.h"
#include "qel/interrupts.h"
#include "qel/mount/fuse_operations.h"
#include "qel/mount/protected_view.h"

namespace {

constexpr int kFailed = 1;

// FUSE's own options, named by no input: read-only, checked by the kernel
// against the modes shown, and the user's alone (no allow_other).
std::vector<std::string> FuseArguments() {
  return {"qel", "-o", "ro,default_permissions,fsname=qel,subtype=qel", "-o", "max_read=" + std::to_string(kLargeRead)};
}

void Complain(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "qel: %s: %s\n", what.c_str(), why.c_str());
}

std::optional<std::filesystem::path> RealFolder(const std::string& folder) {
  std::error_code ec;
  auto real = std::filesystem::canonical(folder, ec);
  if (!ec && !std::filesystem::is_directory(real, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (!ec) return real;
  Complain(folder, ec.message());
  return std::nullopt;
}

// A mount inside its own source would read through itself.
bool Inside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  const auto relative = inner.lexically_relative(outer);
  return !relative.empty() && *relative.begin() != "..";
}

// FUSE's handlers take SIGINT, SIGTERM and SIGHUP; SIGQUIT ends the loop as
// they do, as it ends qel's other commands.
fuse* quitting_mount = nullptr;

void QuitHandler(int) { fuse_exit(quitting_mount); }

void TakeQuit(fuse* mount) {
  quitting_mount = mount;
  struct sigaction action {};
  action.sa_handler = QuitHandler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGQUIT, &action, nullptr);  // no SA_RESTART: the loop's wait ends
}

void LeaveQuit() {
  signal(SIGQUIT, SIG_DFL);
  quitting_mount = nullptr;
}

// The handlers take the signals from here on: each of them unmounts.
void UnblockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// The device of the file system `fd` lies on, as the kernel holds it: a
// mount that does not serve yet is asked nothing.
bool HeldDevice(int fd, dev_t& device) {
  struct statx held {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE, &held) != 0) return false;
  device = makedev(held.stx_dev_major, held.stx_dev_minor);
  return true;
}

bool DeviceAt(const std::string& path, dev_t& device) {
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const bool known = fd >= 0 && HeldDevice(fd, device);
  if (fd >= 0) ::close(fd);
  return known;
}

// The view never looks at the files of the mount itself: a look from the
// daemon would wait on the daemon.
bool TellMountDevice(ProtectedView& view, const MountRequest& request, dev_t before) {
  dev_t device = before;
  if (!DeviceAt(request.mount_point, device) || device == before) {
    Complain(request.mount_point, "the new mount cannot be told from the folder under it");
    return false;
  }
  view.SetMountDevice(device);
  return true;
}

int Serve(fuse* mount, ProtectedView& view, const MountRequest& request) {
  dev_t before = 0;
  if (!DeviceAt(request.mount_point, before)) {
    Complain(request.mount_point, std::strerror(errno));
    return kFailed;
  }
  if (fuse_mount(mount, request.mount_point.c_str()) != 0) return kFailed;
  int status = kFailed;
  fuse_session* session = fuse_get_session(mount);
  if (TellMountDevice(view, request, before) && fuse_daemonize(request.foreground) == 0 &&
      fuse_set_signal_handlers(session) == 0) {
    TakeQuit(mount);
    UnblockStopSignals();
    // An unmount ends the loop with 0, a signal with its number.
    status = fuse_loop_mt(mount, 0) >= 0 ? 0 : kFailed;
    LeaveQuit();
    fuse_remove_signal_handlers(session);
  }
  fuse_unmount(mount);
  return status;
}

int MountView(ProtectedView& view, const MountRequest& request) {
  fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  for (const std::string& argument : FuseArguments()) fuse_opt_add_arg(&args, argument.c_str());
  interrupts::StopWatching();
  fuse* mount = fuse_new(&args, &ProtectedViewOperations(), sizeof(fuse_operations), &view);
  const int status = mount ? Serve(mount, view, request) : kFailed;
  if (mount) fuse_destroy(mount);
  fuse_opt_free_args(&args);
  return status;
}

}  // namespace

int MountCommand(const MountRequest& request, std::string& key, std::vector<X25519Bytes>& identities) {
  const auto source = RealFolder(request.folder);
  const auto mount_point = source ? RealFolder(request.mount_point) : std::nullopt;
  if (!mount_point) return kFailed;
  if (*mount_point == *source || Inside(*mount_point, *source)) {
    Complain(request.mount_point, "lies in " + request.folder + "; the mount would read through itself");
    return kFailed;
  }
  const int folder = ::open(source->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    Complain(request.folder, std::strerror(errno));
    return kFailed;
  }
  // Each of FUSE's threads would grow a malloc arena of its own, which a
  // daemon that serves for days keeps. Four bound its memory, and let the
  // checks of a listing allocate without waiting on each other much (two
  // made a first listing a fifth slower, eight no faster than four).
  mallopt(M_ARENA_MAX, 4);
  ProtectedView view(folder, key, identities, request.foreground);
  WipeKey(key);
  WipeIdentities(identities);
  MountRequest absolute = request;
  absolute.mount_point = mount_point->string();  // a daemon leaves the working folder
  return MountView(view, absolute);
}
