// qel: encrypt, decrypt, verify and describe protected media files.
#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "com/apartment.h"
#include "tools/qel/commands.h"
#include "tools/qel/interrupts.h"
#include "tools/qel/key_input.h"

namespace {

// Each FILE is one operand; encrypt adds .qel to the name it writes and decrypt takes it away.
constexpr char kUsage[] =
    "usage: qel encrypt [--force] [--key-file PATH | --key-stdin] FILE...   writes FILE.qel\n"
    "       qel decrypt [--force] [--key-file PATH | --key-stdin] FILE.qel... writes FILE\n"
    "       qel verify [--key-file PATH | --key-stdin] FILE.qel...\n"
    "       qel info FILE.qel\n"
    "Without --key-file or --key-stdin the key is asked for on the terminal.\n";

// Status 2 covers both a bad command line and a key that could not be obtained. Status 1 means at
// least one file failed, though the rest were still tried.
enum ExitStatus { kOk = 0, kFileFailed = 1, kBadUsage = 2 };

struct Arguments {
  std::string command;
  std::optional<std::string> key_file;
  bool key_stdin = false;
  bool force = false;
  std::vector<std::string> files;
};

// Options and files may be mixed. After "--" every word is a file, even one that starts with "--".
std::optional<Arguments> Parse(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Arguments args;
  args.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      args.files.insert(args.files.end(), argv + i + 1, argv + argc);
      break;
    }
    // A --key-file with no path after it falls to the unknown-option branch below, so it is bad
    // usage.
    if (arg == "--key-file" && i + 1 < argc) {
      args.key_file = argv[++i];
    } else if (arg == "--key-stdin") {
      args.key_stdin = true;
    } else if (arg == "--force") {
      args.force = true;
    } else if (arg.rfind("--", 0) == 0) {
      return std::nullopt;
    } else {
      args.files.push_back(arg);
    }
  }
  const bool known =
      args.command == "encrypt" || args.command == "decrypt" || args.command == "verify" || args.command == "info";
  // An unknown command, no files, or both key sources at once all give the usage text.
  if (!known || args.files.empty() || (args.key_file && args.key_stdin)) return std::nullopt;
  // info takes exactly one file and no key or --force option.
  if (args.command == "info" && (args.files.size() != 1 || args.key_file || args.key_stdin || args.force)) {
    return std::nullopt;
  }
  return args;
}

// The key file comes first, then standard input, then the terminal prompt. Parse has already
// rejected naming both a key file and --key-stdin.
std::optional<std::string> ObtainKey(const Arguments& args) {
  std::string error;
  auto key = args.key_file    ? ReadKeyFile(*args.key_file, error)
             : args.key_stdin ? ReadKeyFromStdin(error)
                              : PromptForKey(error);
  if (!key) std::fprintf(stderr, "qel: %s\n", error.c_str());
  return key;
}

std::string RunOne(const Arguments& args, const CommandOptions& options, const std::string& file) {
  if (args.command == "encrypt") return EncryptCommand(file, options);
  if (args.command == "decrypt") return DecryptCommand(file, options);
  if (args.command == "verify") return VerifyCommand(file, options);
  return InfoCommand(file);
}

}  // namespace

int main(int argc, char** argv) {
  interrupts::Install();
  const auto args = Parse(argc, argv);
  if (!args) {
    std::fputs(kUsage, stderr);
    return kBadUsage;
  }
  CommandOptions options;
  options.force = args->force;
  // info needs no key, so it never prompts.
  if (args->command != "info") {
    auto key = ObtainKey(*args);
    if (!key) return kBadUsage;
    options.key = std::move(*key);
  }
  // The apartment is entered only once the key is in hand, so a failed key read returns with no
  // apartment to leave.
  CoInitialize();
  int status = kOk;
  for (const std::string& file : args->files) {
    const std::string failure = RunOne(*args, options, file);
    // An interrupt ends the loop before the current file's failure is reported. The status is 128
    // plus what Received gives, so 2 gives 130.
    if (interrupts::Received()) {
      status = 128 + interrupts::Received();
      break;
    }
    if (!failure.empty()) {
      std::fprintf(stderr, "qel: %s: %s\n", file.c_str(), failure.c_str());
      // A failure does not stop the loop, so the remaining files are still processed.
      status = kFileFailed;
    }
  }
  CoUninitialize();
  // The key's bytes are wiped before exit through OPENSSL_cleanse, which the compiler cannot
  // optimise away.
  OPENSSL_cleanse(options.key.data(), options.key.size());
  return status;
}
