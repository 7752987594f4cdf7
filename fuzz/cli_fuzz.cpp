// libFuzzer target: the qel tool's command line (the fuzzer's bytes split
// at NUL into arguments) and its key file reader. Neither may crash; a key
// read is the file less at most one trailing line break, and never empty.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qel/key_input.h"
#include "qel/options.h"

namespace {

void ParseAsArguments(const std::string& text) {
  std::vector<std::string> words{"qel"};
  std::size_t start = 0;
  for (std::size_t end; words.size() < 16 && (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    words.push_back(text.substr(start, end - start));
  }
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::string error;
  const auto options = ParseOptions(static_cast<int>(words.size()), argv.data(), error);
  if (!options && error.empty()) std::abort();  // a refusal always says why
  if (options && options->output && options->files.size() != 1 && !options->help && !options->version) std::abort();
}

void ReadAsKeyFile(const std::string& text) {
  const int fd = ::memfd_create("key", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  std::string error;
  const auto key = KeyFromFile("/proc/self/fd/" + std::to_string(fd), error);
  ::close(fd);
  if (!key) {
    if (error.empty()) std::abort();
    return;
  }
  if (key->empty() || !(*key == text || *key + "\n" == text || *key + "\r\n" == text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ParseAsArguments(text);
  ReadAsKeyFile(text);
  return 0;
}
