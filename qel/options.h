#pragma once
// The command line, read with getopt_long as every Linux tool reads it:
// long options with '=' or a space, short forms, options anywhere before
// "--", which ends them.
#include <optional>
#include <string>
#include <vector>

struct Options {
  std::string
      command;  // encrypt, decrypt, rekey, verify, info, mount, key, keygen; empty with --help or --version alone
  std::optional<std::string> key_file;
  std::vector<std::string> recipients;          // encrypt and rekey -r
  std::vector<std::string> recipient_files;     // encrypt and rekey -R
  std::optional<std::string> new_key_file;      // rekey: the new key text
  std::vector<std::string> removed_recipients;  // rekey
  bool remove_key = false;                      // rekey: drop the key text
  bool key_stdin = false;
  bool force = false;
  bool foreground = false;            // mount: stay in the foreground (-f, as FUSE programs take it)
  std::optional<std::string> output;  // -o: the single input's target; "-" is standard output
  bool help = false;
  bool version = false;
  std::vector<std::string> files;  // mount: FOLDER and MOUNTPOINT
};

// The options, or the reason they make no sense in `error`.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error);
