#pragma once
// Where the command line tool gets its key: never from the command line
// itself, which other users can read in the process list.
#include <optional>
#include <string>

// The file's text, less one trailing line break.
std::optional<std::string> ReadKeyFile(const std::string& path, std::string& error);
// The first line of standard input.
std::optional<std::string> ReadKeyFromStdin(std::string& error);
// Asks on the terminal, without echo.
std::optional<std::string> PromptForKey(std::string& error);
