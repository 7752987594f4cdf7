// qel: encrypt, decrypt, verify and describe protected media files.

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "client/component_statuses.h"
#include "client/key_file.h"
#include "com/apartment.h"
#include "qel/commands.h"
#include "qel/interrupts.h"
#include "qel/key_commands.h"
#include "qel/key_input.h"
#include "qel/mount/mount_command.h"
#include "qel/options.h"
#include "qel/usage.h"

namespace {

enum ExitStatus { kOk = 0, kFileFailed = 1, kBadUsage = 2 };

std::optional<std::string> ObtainKey(const Options& options) {
  std::string error;
  auto key = options.key_file    ? KeyFromFile(*options.key_file, error)
             : options.key_stdin ? ReadKeyFromStdin(error)
                                 : PromptForKey(options.command == "encrypt", error);
  if (!key) std::fprintf(stderr, "qel: %s\n", error.c_str());
  return key;
}

std::string RunOne(const Options& args, const CommandOptions& options, const std::string& file) {
  if (args.command == "encrypt") return EncryptCommand(file, options);
  if (args.command == "decrypt") return DecryptCommand(file, options);
  if (args.command == "verify") return VerifyCommand(file, options);
  return InfoCommand(file);
}

int RunMount(const Options& args) {
  auto key = ObtainKey(args);
  if (!key) return kFileFailed;
  const int status = MountCommand({args.files[0], args.files[1], args.foreground}, *key);
  WipeKey(*key);
  return status;
}

int RunAll(const Options& args) {
  if (args.command == "mount") return RunMount(args);
  CommandOptions options;
  options.force = args.force;
  options.output = args.output;
  if (args.command != "info") {
    auto key = ObtainKey(args);
    if (!key) return kFileFailed;
    options.key = std::move(*key);
  }
  CoInitialize();
  int status = kOk;
  for (std::size_t i = 0; i < args.files.size(); ++i) {
    const std::string& file = args.files[i];
    const std::string failure = RunOne(args, options, file);
    // A job that was being committed when the signal came has completed and
    // counts as done; no file after it is started.
    if (const int signal = interrupts::Received()) {
      if (!failure.empty() || i + 1 < args.files.size()) status = 128 + signal;
      break;
    }
    if (!failure.empty()) {
      std::fprintf(stderr, "qel: %s: %s\n", file.c_str(), failure.c_str());
      status = kFileFailed;
    }
  }
  CoUninitialize();
  WipeKey(options.key);
  return status;
}

int Run(int argc, char** argv) {
  std::string error;
  const auto args = ParseOptions(argc, argv, error);
  if (!args) {
    std::fprintf(stderr, "qel: %s\n%s", error.c_str(), kTryHelp);
    return kBadUsage;
  }
  if (args->help) {
    std::fputs(UsageText(args->command).c_str(), stdout);
    return kOk;
  }
  if (args->version) {
    std::printf("qel %s\n", QEL_VERSION);
    return kOk;
  }
  if (args->command == "key") return KeyCommand(*args);
  return RunAll(*args);
}

// A core dump would hold the key and plain media.
void DisableCoreDumps() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0);
}

}  // namespace

int main(int argc, char** argv) {
  DisableCoreDumps();
  RegisterComponentStatusTexts();
  interrupts::Install();
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qel: %s\n", e.what());
    return kFileFailed;
  }
}
