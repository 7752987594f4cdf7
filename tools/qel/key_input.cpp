#include "tools/qel/key_input.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "tools/qel/interrupts.h"

namespace {

void DropLineBreak(std::string& text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
}

}  // namespace

std::optional<std::string> ReadKeyFile(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the key file " + path;
    return std::nullopt;
  }
  std::string key{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  DropLineBreak(key);
  return key;
}

std::optional<std::string> ReadKeyFromStdin(std::string& error) {
  std::string key;
  if (!std::getline(std::cin, key) && key.empty()) {
    error = "no key on standard input";
    return std::nullopt;
  }
  DropLineBreak(key);
  return key;
}

std::optional<std::string> PromptForKey(std::string& error) {
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) {
    error = "no terminal to ask for the key; use --key-file or --key-stdin";
    return std::nullopt;
  }
  termios saved{};
  ::tcgetattr(tty, &saved);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  interrupts::SetTerminalToRestore(tty, &saved);
  ::tcsetattr(tty, TCSAFLUSH, &quiet);
  const char prompt[] = "Key: ";
  (void)!::write(tty, prompt, sizeof prompt - 1);
  std::string key;
  char c = 0;
  while (::read(tty, &c, 1) == 1 && c != '\n') key += c;
  ::tcsetattr(tty, TCSAFLUSH, &saved);
  interrupts::SetTerminalToRestore(tty, nullptr);
  (void)!::write(tty, "\n", 1);
  ::close(tty);
  DropLineBreak(key);
  return key;
}
