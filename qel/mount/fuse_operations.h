#pragma once
// The FUSE operations of a mount: a read-only file system over the
// ProtectedView that FUSE hands them as its private data.
#define FUSE_USE_VERSION 31
#include <fuse.h>

// Reads up to this size come to the view whole, and the kernel reads ahead
// as far as it allows.
inline constexpr unsigned kLargeRead = 1 << 20;

const fuse_operations& ProtectedViewOperations();
