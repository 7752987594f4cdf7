#pragma once
// SIGINT (Ctrl-C), SIGTERM, SIGHUP and SIGQUIT end the tool cleanly,
// whatever it is doing: the terminal gets its echo back, a running file call
// is cancelled so that its work is removed (or, once it is being committed,
// completes), and the tool exits with 128 + the first signal's number.
#include <termios.h>

#include "contracts/ZRCryptoTypes.h"

namespace interrupts {

// Call first in main, before any thread starts, so that every thread leaves
// the signals to one watcher.
void Install();
// While jobs run, a signal cancels them and Received() says so; without
// one, the tool ends at once, removing the unfinished files.
void AddRunningJob(IZRCryptoJobControl* job);
void RemoveRunningJob(IZRCryptoJobControl* job);
// The terminal modes to put back on a signal, or none (nullptr).
void SetTerminalToRestore(int tty, const termios* modes);
// 0, or the signal that asked the tool to stop.
int Received();
// Ends the watching for a caller that takes the signals itself (a mount,
// through FUSE's own handlers); they stay blocked in this thread until it
// unblocks them, so none is lost in between.
void StopWatching();

}  // namespace interrupts
