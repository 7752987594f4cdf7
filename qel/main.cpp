// qel: encrypt, decrypt, verify and describe protected media files.

#include <malloc.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "client/component_statuses.h"
#include "client/core_dumps.h"
#include "client/key_file.h"
#include "com/apartment.h"
#include "contracts/ZRCryptoTypes.h"
#include "qel/commands.h"
#include "qel/file_runner.h"
#include "qel/interrupts.h"
#include "qel/key_commands.h"
#include "qel/key_input.h"
#include "qel/key_ways.h"
#include "qel/keygen_command.h"
#include "qel/mount/mount_command.h"
#include "qel/options.h"
#include "qel/stored_identities.h"
#include "qel/usage.h"

namespace {

enum ExitStatus { kOk = 0, kFileFailed = 1, kBadUsage = 2 };

std::optional<std::string> ObtainKey(const Options& options) {
  std::string error;
  auto key = options.key_file    ? KeyFromFile(*options.key_file, error)
             : options.key_stdin ? ReadKeyFromStdin(error)
                                 : PromptForKey(options.command == "encrypt", error,
                                                options.command == "rekey" ? "Old key: " : "Key: ");
  if (!key) std::fprintf(stderr, "qel: %s\n", error.c_str());
  return key;
}

// Asked twice, as encrypt asks, so that a typing error cannot make a file
// nobody can open.
std::optional<std::string> ObtainNewKey(const Options& options) {
  std::string error;
  auto key = options.new_key_file ? KeyFromFile(*options.new_key_file, error) : PromptForKey(true, error, "New key: ");
  if (!key && !options.new_key_file && error.rfind("no terminal", 0) == 0)
    error = "no terminal to ask for the new key; use --new-key-file";
  if (!key) std::fprintf(stderr, "qel: %s\n", error.c_str());
  return key;
}

// A rekey replaces the key text unless it only changes recipients, or
// removes the key text.
std::uint32_t KeyTextChange(const Options& args) {
  if (args.remove_key) return ZRCRYPTO_KEY_TEXT_REMOVE;
  const bool recipients_only =
      !args.recipients.empty() || !args.recipient_files.empty() || !args.removed_recipients.empty();
  return args.new_key_file || !recipients_only ? ZRCRYPTO_KEY_TEXT_REPLACE : ZRCRYPTO_KEY_TEXT_KEEP;
}

bool ReadRemovedRecipients(const Options& args, std::vector<X25519Bytes>& removed) {
  for (const std::string& text : args.removed_recipients) {
    std::string error;
    const auto recipient = ParseRecipient(text, error);
    if (!recipient) {
      std::fprintf(stderr, "qel: %s\n", error.c_str());
      return false;
    }
    removed.push_back(*recipient);
  }
  return true;
}

Outcome RunOne(const Options& args, const CommandOptions& options, const std::string& file,
               ComRef<IBaseFilter>& component) {
  if (args.command == "encrypt") return EncryptCommand(file, options, component);
  if (args.command == "decrypt") return DecryptCommand(file, options, component);
  if (args.command == "verify") return VerifyCommand(file, options, component);
  if (args.command == "rekey") return RekeyCommand(file, options, component);
  return InfoCommand(file);
}

// With identities stored, a key text only when an option names one: a
// daemon cannot ask later, for the first file no identity opens.
int RunMount(const Options& args) {
  KeyWays ways;
  ways.identities = StoredIdentities();
  std::string key;
  if (ways.identities.empty() || args.key_file || args.key_stdin) {
    auto obtained = ObtainKey(args);
    if (!obtained) return kFileFailed;
    key = std::move(*obtained);
  }
  const int status = MountCommand({args.files[0], args.files[1], args.foreground}, key, ways.identities);
  WipeKey(key);
  return status;
}

// The key asked for once, by the first file no identity opens.
class LateKey {
 public:
  explicit LateKey(const Options& args) : args_(args) {}
  ~LateKey() { WipeKey(key_); }
  std::optional<std::string_view> Get() {
    std::lock_guard hold(lock_);
    if (!asked_) {
      asked_ = true;
      auto obtained = ObtainKey(args_);
      if (obtained) key_ = std::move(*obtained), given_ = true;
    }
    return given_ ? std::optional<std::string_view>(key_) : std::nullopt;
  }

 private:
  const Options& args_;
  std::mutex lock_;
  bool asked_ = false, given_ = false;
  std::string key_;
};

// Recipients for encrypt and rekey, the stored identities for the others;
// a key text named by an option is used beside them, else none or a late one.
bool ChooseKeyWays(const Options& args, KeyWays& ways, LateKey& late_key) {
  const bool key_named = args.key_file || args.key_stdin;
  if (args.command == "encrypt" || args.command == "rekey") {
    std::string error;
    if (!ReadRecipients(args, ways.recipients, error)) {
      std::fprintf(stderr, "qel: %s\n", error.c_str());
      return false;
    }
  }
  if (args.command == "encrypt") {
    ways.without_key_text = !ways.recipients.empty() && !key_named;
  } else {
    ways.identities = StoredIdentities();
    ways.without_key_text = !ways.identities.empty() && !key_named;
    ways.late_key_text = [&late_key] { return late_key.Get(); };
  }
  return true;
}

// The new key text where the rekey replaces it, asked for after the old.
bool NewKeyText(const Options& args, RekeyChanges& rekey, std::string& new_key) {
  if (rekey.key_text != ZRCRYPTO_KEY_TEXT_REPLACE) return true;
  auto obtained = ObtainNewKey(args);
  if (!obtained) return false;
  new_key = std::move(*obtained);
  rekey.new_key = new_key;
  return true;
}

int RunAll(const Options& args) {
  if (args.command == "mount") return RunMount(args);
  if (args.command == "keygen") return KeygenCommand(args);
  CommandOptions options;
  options.force = args.force;
  options.output = args.output;
  KeyWays ways;
  LateKey late_key(args);
  std::string key;
  if (args.command != "info") {
    if (!ChooseKeyWays(args, ways, late_key)) return kBadUsage;
    options.ways = &ways;
  }
  RekeyChanges rekey;
  rekey.key_text = KeyTextChange(args);
  if (args.command == "rekey" && !ReadRemovedRecipients(args, rekey.removed)) return kBadUsage;
  if (args.command != "info" && !ways.without_key_text) {
    auto obtained = ObtainKey(args);
    if (!obtained) return kFileFailed;
    key = std::move(*obtained);
    options.key = key;
  }
  std::string new_key;
  if (args.command == "rekey" && !NewKeyText(args, rekey, new_key)) {
    WipeKey(key);
    return kFileFailed;
  }
  options.rekey = &rekey;
  // Standard output takes one stream at a time.
  const bool two_at_a_time = args.command != "info" && args.files.size() > 1 && options.output != "-";
  const int status =
      RunFiles(args.files, two_at_a_time, [&](const std::string& file, bool progress, ComRef<IBaseFilter>& component) {
        CommandOptions file_options = options;
        file_options.progress = progress;
        return RunOne(args, file_options, file, component);
      });
  WipeKey(key);
  WipeKey(new_key);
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

// The buffers of one file are freed as the next file's are made. By default
// the heap hands those pages back to the kernel and faults them in again,
// which costs a library of small files more than their decryption.
void KeepFreedBuffers() {
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  DisableCoreDumps();
  KeepFreedBuffers();
  RegisterComponentStatusTexts();
  interrupts::Install();
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qel: %s\n", e.what());
    return kFileFailed;
  }
}
