/*
 * Reads a key from a file, standard input or the terminal. It returns the key without its final
 * line break, or nullopt with a message in error. Terminal reads turn echo off and hand the saved
 * modes to interrupts, so a signal during the prompt restores them too. Buffers that held key
 * bytes are wiped with OPENSSL_cleanse on the failure paths.
 */
#include "tools/qel/key_input.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/qel/interrupts.h"

namespace {

void Wipe(std::string& text) { OPENSSL_cleanse(text.data(), text.size()); }

// Only one trailing break goes: "abc\r\n" becomes "abc", "abc\n\n" becomes "abc\n".
void DropLineBreak(std::string& text) {
  if (text.ends_with("\r\n"))
    text.resize(text.size() - 2);
  else if (text.ends_with('\n'))
    text.pop_back();
}

std::optional<std::string> Checked(std::string key, std::string& error) {
  DropLineBreak(key);
  // A key that is empty once the break is dropped, such as a file holding only "\n", is refused.
  if (!key.empty()) return key;
  error = "the key is empty";
  return std::nullopt;
}

// Reads up to and with a line break, or to the end; a terminal shows
// `prompt` and does not echo, and gets its modes back whatever happens.
bool ReadLine(int fd, const char* prompt, std::string& line) {
  termios saved{};
  const bool terminal = ::isatty(fd) && ::tcgetattr(fd, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Registered before echo is switched off, so a signal at any later point can still restore the
    // modes.
    interrupts::SetTerminalToRestore(fd, &saved);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    (void)!::write(fd == STDIN_FILENO ? STDERR_FILENO : fd, prompt, std::strlen(prompt));
  }
  char c = 0;
  ssize_t n = 0;
  // One byte at a time, so nothing past the line break is taken from the descriptor.
  while ((n = ::read(fd, &c, 1)) == 1) {
    line += c;
    if (c == '\n') break;
  }
  if (terminal) {
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    interrupts::SetTerminalToRestore(fd, nullptr);
    (void)!::write(fd == STDIN_FILENO ? STDERR_FILENO : fd, "\n", 1);
  }
  // End of input without a line break still succeeds; only a read error fails.
  return n >= 0;
}

}  // namespace

std::optional<std::string> ReadKeyFile(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string key;
  char buffer[4096];
  // Starts at -1 when open failed, so the error path below reports open's errno.
  ssize_t n = fd < 0 ? -1 : 0;
  while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0) key.append(buffer, static_cast<std::size_t>(n));
  // errno is saved before cleanse and close can change it.
  const int err = errno;
  OPENSSL_cleanse(buffer, sizeof buffer);
  if (fd >= 0) ::close(fd);
  if (n < 0) {
    Wipe(key);
    error = "cannot read the key file " + path + ": " + std::strerror(err);
    return std::nullopt;
  }
  return Checked(std::move(key), error);
}

std::optional<std::string> ReadKeyFromStdin(std::string& error) {
  std::string key;
  if (!ReadLine(STDIN_FILENO, "Key: ", key)) {
    error = std::string("cannot read the key from standard input: ") + std::strerror(errno);
    return std::nullopt;
  }
  return Checked(std::move(key), error);
}

std::optional<std::string> PromptForKey(bool twice, std::string& error) {
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) {
    error = "no terminal to ask for the key; use --key-file or --key-stdin";
    return std::nullopt;
  }
  std::string key, again;
  // The second prompt appears only when twice is set and the first read succeeded.
  const bool read = ReadLine(tty, "Key: ", key) && (!twice || ReadLine(tty, "Again: ", again));
  ::close(tty);
  const bool same = !twice || key == again;
  Wipe(again);
  if (!read || !same) {
    Wipe(key);
    error = read ? "the keys do not match" : "cannot read the key from the terminal";
    return std::nullopt;
  }
  return Checked(std::move(key), error);
}
