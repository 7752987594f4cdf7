#pragma once
// qel mount: the .qel files of a folder as a read-only file system of their
// plain media, until it is unmounted.
#include <string>
#include <vector>

#include "client/recipient_text.h"

struct MountRequest {
  std::string folder;
  std::string mount_point;
  bool foreground = false;  // else a daemon, as FUSE programs are
};

// Mounts and serves until unmounted; gives the exit status. `key` (empty:
// none) and `identities` are wiped once the mount holds them.
int MountCommand(const MountRequest& request, std::string& key, std::vector<X25519Bytes>& identities);
