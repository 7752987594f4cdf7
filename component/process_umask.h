#pragma once
// The process's umask, read without changing it: the component runs inside
// other programs and their threads, so it never calls umask().
#include <sys/types.h>

namespace qel {

// From /proc/self/status; 077 where that cannot be read, so that a target
// is never more open than its user asked.
mode_t ProcessUmask();

}  // namespace qel
