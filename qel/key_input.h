#pragma once
// Where the command line tool gets its key: never from the command line
// itself, which other users can read in the process list. Each gives the
// key, or nothing with the reason in `error`. One trailing line break (LF or
// CRLF) is dropped, nothing else; an empty key is refused.
#include <optional>
#include <string>

std::optional<std::string> KeyFromFile(const std::string& path, std::string& error);
// The first line of standard input, read without echo from a terminal.
std::optional<std::string> ReadKeyFromStdin(std::string& error);
// Asks on the terminal, without echo; `twice` asks again and compares, so
// that a typing error cannot make a file nobody can open. `prompt` names
// the key where a command asks for two.
std::optional<std::string> PromptForKey(bool twice, std::string& error, const char* prompt = "Key: ");
