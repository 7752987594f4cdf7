#pragma once
// qel mount: the .qel files of a folder as a read-only file system of their
// plain media, until it is unmounted.
#include <string>

struct MountRequest {
  std::string folder;
  std::string mount_point;
  bool foreground = false;  // else a daemon, as FUSE programs are
};

// Mounts and serves until unmounted; gives the exit status. `key` is wiped
// once the mount holds it.
int MountCommand(const MountRequest& request, std::string& key);
