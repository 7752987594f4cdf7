/*
 * Reads a key from a file, standard input or the controlling terminal, and passes each key through
 * Checked to bring it to one form. ReadLine reads one byte at a time into a buffer reserved up
 * front. On a terminal it turns echo off and gives the interrupt watcher the saved modes, so a
 * signal during the prompt restores them as well. Rejected and mismatched keys are wiped before
 * the error is returned.
 */
#include "qel/key_input.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client/key_file.h"
#include "qel/interrupts.h"

namespace {

std::optional<std::string> Checked(std::string key, std::string& error) {
  DropLineBreak(key);
  // Accepts 1 to kMaxKeyFileSize bytes once the line break is dropped.
  if (!key.empty() && key.size() <= kMaxKeyFileSize) return key;
  error = key.empty() ? "the key is empty" : "the key is longer than 64 KiB";
  WipeKey(key);
  return std::nullopt;
}

// Reads up to and with a line break, or to the end, or past the longest
// key; a terminal shows `prompt` and does not echo, and gets its modes back
// whatever happens.
bool ReadLine(int fd, const char* prompt, std::string& line) {
  line.reserve(kMaxKeyFileSize + 1);  // never grows, so no copy is left behind
  termios saved{};
  const bool terminal = ::isatty(fd) && ::tcgetattr(fd, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Registered before echo goes off, so that a signal at any moment restores the saved modes.
    interrupts::SetTerminalToRestore(fd, &saved);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    (void)!::write(fd == STDIN_FILENO ? STDERR_FILENO : fd, prompt, std::strlen(prompt));
  }
  char c = 0;
  ssize_t n = 0;
  // Stops after kMaxKeyFileSize + 1 bytes, one more than the longest key, so that Checked sees the
  // excess; end of input (0) or an error (-1) also ends the loop.
  while (line.size() <= kMaxKeyFileSize && (n = ::read(fd, &c, 1)) == 1) {
    line += c;
    if (c == '\n') break;
  }
  // Clears the last byte read, which is a byte of the key.
  c = 0;
  if (terminal) {
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    // Unregistered only after the modes are back.
    interrupts::SetTerminalToRestore(fd, nullptr);
    (void)!::write(fd == STDIN_FILENO ? STDERR_FILENO : fd, "\n", 1);
  }
  // End of input counts as a good read; only a read error gives false.
  return n >= 0;
}

}  // namespace

std::optional<std::string> KeyFromFile(const std::string& path, std::string& error) {
  int err = 0;
  auto key = ReadKeyFile(path, err);
  // EFBIG marks a file over the size limit; no key with no error means the key was empty.
  if (!key && err == EFBIG)
    error = "the key file " + path + " is larger than 64 KiB; a key file holds one key";
  else if (!key)
    error = err ? "cannot read the key file " + path + ": " + std::strerror(err) : "the key is empty";
  return key;
}

std::optional<std::string> ReadKeyFromStdin(std::string& error) {
  std::string key;
  if (!ReadLine(STDIN_FILENO, "Key: ", key)) {
    error = std::string("cannot read the key from standard input: ") + std::strerror(errno);
    return std::nullopt;
  }
  return Checked(std::move(key), error);
}

std::optional<std::string> PromptForKey(bool twice, std::string& error, const char* prompt) {
  // /dev/tty reaches the controlling terminal even when standard input and output are redirected.
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) {
    error = "no terminal to ask for the key; use --key-file or --key-stdin";
    return std::nullopt;
  }
  std::string key, again;
  // The second prompt comes only when the first read succeeded.
  const bool read = ReadLine(tty, prompt, key) && (!twice || ReadLine(tty, "Again: ", again));
  ::close(tty);
  const bool same = !twice || key == again;
  // again is wiped on every path, and key too when reading or matching failed.
  WipeKey(again);
  if (!read || !same) {
    WipeKey(key);
    error = read ? "the keys do not match" : "cannot read the key from the terminal";
    return std::nullopt;
  }
  return Checked(std::move(key), error);
}
