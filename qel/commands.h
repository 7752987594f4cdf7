#pragma once
// The tool's commands, each over one file. Each gives what went wrong, or
// nothing when the file went well.
#include <optional>
#include <string>

struct CommandOptions {
  std::string key;
  bool force = false;                 // replace an existing target
  std::optional<std::string> output;  // the target instead of the usual name; "-" for standard output
};

std::string EncryptCommand(const std::string& file, const CommandOptions& options);
std::string DecryptCommand(const std::string& file, const CommandOptions& options);
std::string VerifyCommand(const std::string& file, const CommandOptions& options);
std::string InfoCommand(const std::string& file);
