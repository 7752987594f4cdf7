#pragma once
// What --help prints: the whole tool's usage, or one command's.
#include <string>

// `command` empty for the whole tool.
std::string UsageText(const std::string& command);
// The line that follows a usage error.
inline constexpr char kTryHelp[] = "Try 'qel --help' for more information.\n";
