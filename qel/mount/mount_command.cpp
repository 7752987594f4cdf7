#include "qel/mount/mount_command.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/key_file.h"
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

// FUSE's handlers take the signals from here on: Ctrl-C and SIGTERM unmount.
void UnblockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int Serve(fuse* mount, const MountRequest& request) {
  if (fuse_mount(mount, request.mount_point.c_str()) != 0) return kFailed;
  int status = kFailed;
  fuse_session* session = fuse_get_session(mount);
  if (fuse_daemonize(request.foreground) == 0 && fuse_set_signal_handlers(session) == 0) {
    UnblockStopSignals();
    // An unmount ends the loop with 0, a signal with its number.
    status = fuse_loop_mt(mount, 0) >= 0 ? 0 : kFailed;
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
  const int status = mount ? Serve(mount, request) : kFailed;
  if (mount) fuse_destroy(mount);
  fuse_opt_free_args(&args);
  return status;
}

}  // namespace

int MountCommand(const MountRequest& request, std::string& key) {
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
  ProtectedView view(folder, key);
  WipeKey(key);
  MountRequest absolute = request;
  absolute.mount_point = mount_point->string();  // a daemon leaves the working folder
  return MountView(view, absolute);
}
