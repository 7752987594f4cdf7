/*
 * Builds the help text for each command from fixed strings, chosen by the command's name; any
 * other name, the empty one included, gets the whole tool's usage. The key options are shared by
 * encrypt, decrypt, verify, key and mount. Each of those finishes the shared text with its own
 * ending.
 */
#include "qel/usage.h"

namespace {

// Ends mid-sentence: each help adds its own close, either ".\n" or ", twice." for the commands
// that ask for a new key twice.
constexpr char kKeyOptions[] =
    "  -k, --key-file=FILE  read the key from FILE (one trailing line break is dropped)\n"
    "      --key-stdin      read the key from the first line of standard input\n"
    "Without either, the key is asked for on the terminal";

// Starts from std::string so that + joins strings instead of adding to a char pointer. Encrypt
// asks for a typed key twice, and with recipients it adds a key text only when -k or --key-stdin
// names one.
std::string EncryptHelp() {
  return std::string(
             "Usage: qel encrypt [OPTION]... FILE...\n"
             "Encrypt each media FILE into FILE.qel beside it.\n\n"
             "  -o, --output=TARGET  name the target of a single FILE\n"
             "  -f, --force          replace an existing target\n"
             "  -r, --recipient=RECIPIENT  also for this recipient (qel1...); repeatable\n"
             "  -R, --recipients-file=FILE  also for each recipient line of FILE\n") +
         kKeyOptions +
         ", twice.\nWith recipients, a key text is used beside them only when -k or --key-stdin\n"
         "names one.\n";
}

// Decrypt asks for the key once, so its key options close with a period alone; '-' as the target
// means standard output.
std::string DecryptHelp() {
  return std::string(
             "Usage: qel decrypt [OPTION]... FILE.qel...\n"
             "Decrypt each FILE.qel into FILE beside it.\n\n"
             "  -o, --output=TARGET  name the target of a single FILE.qel; '-' writes to\n"
             "                       standard output, never to a terminal\n"
             "  -f, --force          replace an existing target\n") +
         kKeyOptions + ".\n";
}

// Rekey spells out its own key options, because -k and --key-stdin name the old key and
// --new-key-file names the new one; nothing here comes from kKeyOptions.
std::string RekeyHelp() {
  return "Usage: qel rekey [OPTION]... FILE.qel...\n"
         "Change what opens each FILE.qel by writing its header anew; the media bytes\n"
         "stay as they are. Each file is replaced in one step, so that a crash leaves it\n"
         "opened by the old keys or by the new ones. A version 1 file is refused:\n"
         "decrypt it, then encrypt it again.\n\n"
         "  -k, --key-file=FILE  read the old key from FILE (one trailing line break is\n"
         "                       dropped)\n"
         "      --key-stdin      read the old key from the first line of standard input\n"
         "      --new-key-file=FILE  read the new key from FILE\n"
         "  -r, --recipient=RECIPIENT  also for this recipient (qel1...); repeatable\n"
         "  -R, --recipients-file=FILE  also for each recipient line of FILE\n"
         "      --remove-recipient=RECIPIENT  no longer for this recipient; repeatable\n"
         "      --remove-key     no longer opened by a key text, only by its recipients\n"
         "The stored identities are tried first; without -k or --key-stdin, the old key\n"
         "is asked for on the terminal when none opens a file. The new key is asked for\n"
         "twice, unless --new-key-file names it or the command only adds or removes\n"
         "recipients, which keeps the key text. A change that would leave nothing that\n"
         "opens a file is refused.\n";
}

// Verify shares decrypt's ending, because the key is asked for once.
std::string VerifyHelp() {
  return std::string(
             "Usage: qel verify [OPTION]... FILE.qel...\n"
             "Check that the key opens each FILE.qel and that no part of it was changed.\n\n") +
         kKeyOptions + ".\n";
}

// Covers the three forms of the key command. A key is asked for twice before it is stored, and
// without LABEL the first free key-N is used.
std::string KeyHelp() {
  return std::string(
             "Usage: qel key add [OPTION]... [LABEL]\n"
             "       qel key list\n"
             "       qel key remove LABEL\n"
             "Store keys for the GStreamer elements to find, so that desktop players open\n"
             "a .qel without being told its key; list their labels (never a key); remove\n"
             "one. The keys are kept in the user's keyring through the Secret Service, else\n"
             "in ~/.config/qel/keys, readable by the user alone.\n"
             "A player tries each stored key in turn, one key derivation each.\n\n") +
         kKeyOptions + ", twice.\nLABEL is letters, digits, '.', '_' and '-'; the first free 'key-N' without it.\n";
}

// Here -f means --foreground, not --force. The key options are only a fallback after the stored
// identities.
std::string MountHelp() {
  return std::string(
             "Usage: qel mount [OPTION]... FOLDER MOUNTPOINT\n"
             "Show each NAME.qel of FOLDER and its subfolders as NAME under MOUNTPOINT, a\n"
             "read-only view of the plain media that any player reads; nothing plain is\n"
             "written to disk. Files are opened with the stored identities (qel keygen),\n"
             "then the key; with identities stored, a key is read only when an option gives\n"
             "one. Files neither opens are left out.\n"
             "'fusermount3 -u MOUNTPOINT' unmounts, or Ctrl-C in the foreground.\n\n"
             "  -f, --foreground     stay in the foreground, else run as a daemon\n") +
         kKeyOptions + ".\n";
}

// Keygen makes an identity instead of reading a key, so no key options follow.
std::string KeygenHelp() {
  return "Usage: qel keygen [LABEL]\n"
         "Make an X25519 identity, keep it in the key store under LABEL (the first free\n"
         "'key-N' without it), and print its recipient, which others protect files for\n"
         "with 'qel encrypt -r'. decrypt and verify try the stored identities before\n"
         "asking for a key.\n";
}

// Info reads only the header, so it lists no key options.
std::string InfoHelp() {
  return "Usage: qel info FILE.qel...\n"
         "Show what the header of each FILE.qel says; needs no key.\n";
}

}  // namespace

// Compares against a fixed chain of names. "help" is not one of them, so it falls through to the
// whole tool's usage, just like an unknown or empty name.
std::string UsageText(const std::string& command) {
  if (command == "encrypt") return EncryptHelp();
  if (command == "decrypt") return DecryptHelp();
  if (command == "verify") return VerifyHelp();
  if (command == "rekey") return RekeyHelp();
  if (command == "info") return InfoHelp();
  if (command == "key") return KeyHelp();
  if (command == "keygen") return KeygenHelp();
  if (command == "mount") return MountHelp();
  // The exit statuses at the end: 130 and 143 follow the 128 + signal number convention for SIGINT
  // and SIGTERM.
  return "Usage: qel COMMAND [OPTION]... FILE...\n"
         "Encrypt, decrypt, verify and describe protected media files (.qel).\n\n"
         "Commands:\n"
         "  encrypt   FILE into FILE.qel\n"
         "  decrypt   FILE.qel into FILE\n"
         "  rekey     change the keys and recipients that open FILE.qel\n"
         "  verify    check FILE.qel with its key, writing nothing\n"
         "  info      show FILE.qel's header, without a key\n"
         "  key       add, list or remove the keys players find by themselves\n"
         "  keygen    make an identity and print its recipient, for encrypt -r\n"
         "  mount     FOLDER MOUNTPOINT: the plain media of FOLDER's .qel files, read-only\n"
         "  help [COMMAND]  show this help, or a command's\n\n"
         "Options:\n"
         "  -k, --key-file=FILE  read the key from FILE\n"
         "      --key-stdin      read the key from standard input\n"
         "  -o, --output=TARGET  name the target of a single file ('-': standard output)\n"
         "  -f, --force          replace an existing target (mount: --foreground)\n"
         "  -h, --help           show this help and exit\n"
         "  -V, --version        show the version and exit\n\n"
         "The key is never taken from the command line, where other users could read it.\n"
         "Exit status: 0 when every file went well, 1 when one failed, 2 on bad usage,\n"
         "130 or 143 when interrupted.\n";
}
