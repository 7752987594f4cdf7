#include "client/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

// No core file, and, for a dump handler that ignores the limit (a pipe in
// core_pattern), nothing to dump; also keeps other processes of the user
// from reading this one's memory.
void DisableCoreDumps() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0);
}
