#pragma once
// The tool's commands, each over one file, through the component object of
// the thread that runs them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "com/com_ref.h"
#include "contracts/filter_interfaces.h"
#include "qel/key_ways.h"

// What a rekey changes: one of ZRCRYPTO_KEY_TEXT_*, with the new key text
// to replace the old with, and the recipients removed.
struct RekeyChanges {
  std::uint32_t key_text = 0;
  std::string_view new_key;  // the caller's, wiped by the caller
  std::vector<X25519Bytes> removed;
};

struct CommandOptions {
  std::string_view key;                 // the caller's, wiped by the caller
  const KeyWays* ways = nullptr;        // recipients and identities, the caller's
  bool force = false;                   // replace an existing target
  std::optional<std::string> output;    // the target instead of the usual name; "-" for standard output
  bool progress = true;                 // a progress line, where standard error is a terminal
  const RekeyChanges* rekey = nullptr;  // rekey
};

// What a command did with one file: what went wrong (empty when it went
// well), and what it reports on standard output.
struct Outcome {
  std::string failure;
  std::string report;
};

// `component` is made on first use and kept for the thread's next files, so
// that the files of one key share one key derivation.
Outcome EncryptCommand(const std::string& file, const CommandOptions& options, ComRef<IBaseFilter>& component);
Outcome DecryptCommand(const std::string& file, const CommandOptions& options, ComRef<IBaseFilter>& component);
Outcome VerifyCommand(const std::string& file, const CommandOptions& options, ComRef<IBaseFilter>& component);
// Other keys for a version 2 or 3 file, its payload's bytes kept.
Outcome RekeyCommand(const std::string& file, const CommandOptions& options, ComRef<IBaseFilter>& component);
Outcome InfoCommand(const std::string& file);
