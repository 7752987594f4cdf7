#pragma once
// Runs a command over each file of the command line. Small files run two at
// a time, each thread with a component object of its own; a large file runs
// alone, since one file already keeps both cores busy. Outcomes are reported
// in the files' order, as each is known.
#include <functional>
#include <string>
#include <vector>

#include "qel/commands.h"

// `progress`: whether the file may draw a progress line.
using FileCommand = std::function<Outcome(const std::string& file, bool progress, ComRef<IBaseFilter>& component)>;

// Gives the tool's exit status: 0, 1 when a file failed, or 128 + the signal
// that stopped the run; no file is started after a signal.
int RunFiles(const std::vector<std::string>& files, bool two_at_a_time, const FileCommand& command);
