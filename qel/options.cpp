/*
 * Parses the command line in three steps: ParseOptions takes the command from argv[1] unless it
 * starts with '-', ReadOptions runs getopt_long over the rest and fills Options, and Check rejects
 * combinations the command does not allow. The command is set before getopt runs because -f means
 * --foreground for mount and --force otherwise. Non-option words land in files, and every failure
 * comes back as a message in error with no Options.
 */
#include "qel/options.h"

#include <getopt.h>

#include <cstring>
#include <set>

#include "qel/output_name.h"

namespace {

const std::set<std::string> kCommands = {"encrypt", "decrypt", "rekey", "verify", "info", "key", "keygen", "mount"};

// "key add [LABEL]", "key list", "key remove LABEL".
std::string CheckKeyCommand(const Options& o) {
  // No words leaves action empty, which the next line rejects.
  const std::string action = o.files.empty() ? "" : o.files[0];
  const std::size_t labels = o.files.empty() ? 0 : o.files.size() - 1;
  if (action != "add" && action != "list" && action != "remove") return "key takes add, list or remove";
  if (o.force || o.output || o.foreground) return "key writes no media file";
  // Only add takes a key, so list and remove refuse --key-file and --key-stdin.
  if (action != "add" && (o.key_file || o.key_stdin)) return "key " + action + " reads no key";
  if (o.key_file && o.key_stdin) return "--key-file and --key-stdin exclude each other";
  if (action == "add" && labels > 1) return "key add takes one label";
  if (action == "list" && labels != 0) return "key list takes no label";
  if (action == "remove" && labels != 1) return "key remove takes one label";
  return {};
}

// The option as the user wrote it, for messages.
std::string Written(char** argv, int short_name) {
  const std::string arg = argv[optind - 1];
  // Long spellings are cut at '=', and an unknown long option (optopt 0) is shown as written:
  // "--bogus=1" gives "--bogus". A short one is rebuilt from its letter, so "-z" gives "-z".
  if (arg.rfind("--", 0) == 0 || short_name == 0) return arg.substr(0, arg.find('='));
  return std::string("-") + static_cast<char>(short_name);
}

// getopt_long names a long option it knows in optopt, also when it refuses
// the value given to one that takes none ("--force=1").
bool GivenAValue(char** argv, int short_name) {
  const std::string arg = argv[optind - 1];
  // "--force=1" has optopt 'F' and an '=', so it is a refused value; "--bogus=1" has optopt 0 and
  // counts as unknown.
  return short_name != 0 && arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos;
}

bool ReadOptions(int argc, char** argv, Options& options, std::string& error) {
  static const option kLong[] = {
      {"key-file", required_argument, nullptr, 'k'},
      {"key-stdin", no_argument, nullptr, 's'},
      {"recipient", required_argument, nullptr, 'r'},
      {"recipients-file", required_argument, nullptr, 'R'},
      {"force", no_argument, nullptr, 'F'},
      {"output", required_argument, nullptr, 'o'},
      {"foreground", no_argument, nullptr, 'g'},
      {"help", no_argument, nullptr, 'h'},
      {"new-key-file", required_argument, nullptr, 'N'},
      {"remove-recipient", required_argument, nullptr, 'X'},
      {"remove-key", no_argument, nullptr, 'D'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  optind = 0;  // a fresh scan, also when called again
  // Silences getopt's own messages; the error text is built here instead.
  opterr = 0;
  // The leading ':' makes a missing value return ':' rather than '?'. Only k, f, o, r, R, h and V
  // have short forms; the other letters come only from long names.
  for (int c; (c = getopt_long(argc, argv, ":k:fo:r:R:hV", kLong, nullptr)) != -1;) {
    switch (c) {
      case 'k':
        options.key_file = optarg;
        break;
      case 's':
        options.key_stdin = true;
        break;
      case 'r':
        options.recipients.push_back(optarg);
        break;
      case 'R':
        options.recipient_files.push_back(optarg);
        break;
      case 'N':
        options.new_key_file = optarg;
        break;
      case 'X':
        options.removed_recipients.push_back(optarg);
        break;
      case 'D':
        options.remove_key = true;
        break;
      // -f is --foreground for mount, as for every FUSE program, else --force.
      case 'f':
        (options.command == "mount" ? options.foreground : options.force) = true;
        break;
      case 'F':
        options.force = true;
        break;
      case 'g':
        options.foreground = true;
        break;
      case 'o':
        // Where /dev/stdout links to /proc/self/fd/1, -o /dev/stdout resolves to descriptor 1 and
        // is stored as "-"; a literal "-" stays "-" either way.
        options.output = ClassifyOutputName(optarg) == OutputName::kStandardOutput ? "-" : optarg;
        break;
      case 'h':
        options.help = true;
        break;
      case 'V':
        options.version = true;
        break;
      case ':':
        error = "option '" + Written(argv, optopt) + "' needs an argument";
        return false;
      default:
        error = GivenAValue(argv, optopt) ? "option '" + Written(argv, optopt) + "' takes no value"
                                          : "unknown option '" + Written(argv, optopt) + "'";
        return false;
    }
  }
  // getopt_long has moved the non-option words to the end, so files are the words after optind.
  options.files.assign(argv + optind, argv + argc);
  return true;
}

// What the command allows; empty when all is well.
std::string Check(const Options& o) {
  if (o.help || o.version) return {};
  if (o.command.empty()) return "no command given";
  if (!kCommands.count(o.command)) return "unknown command '" + o.command + "'";
  const bool names_recipients = !o.recipients.empty() || !o.recipient_files.empty();
  if (names_recipients && o.command != "encrypt" && o.command != "rekey")
    return "-r and -R name the recipients of encrypt and rekey";
  if (o.command != "rekey" && (o.new_key_file || o.remove_key || !o.removed_recipients.empty()))
    return "--new-key-file, --remove-key and --remove-recipient are for rekey";
  if (o.new_key_file && o.remove_key) return "--new-key-file and --remove-key exclude each other";
  // keygen and key are checked before "no file given", since keygen may have no label and key list
  // has none.
  if (o.command == "keygen") {
    if (o.files.size() > 1) return "keygen takes one label";
    return o.force || o.output || o.foreground || o.key_file || o.key_stdin ? "keygen takes a label alone" : "";
  }
  if (o.command == "key") return CheckKeyCommand(o);
  // This comes ahead of the general file check, so "qel mount a" gets the mount message.
  if (o.command == "mount" && o.files.size() != 2) return "mount takes a FOLDER and a MOUNTPOINT";
  if (o.files.empty()) return "no file given";
  if (o.command != "mount" && o.foreground) return "--foreground is for mount";
  if (o.key_file && o.key_stdin) return "--key-file and --key-stdin exclude each other";
  const bool writes = o.command == "encrypt" || o.command == "decrypt";
  if (o.command == "info" && (o.key_file || o.key_stdin)) return "info needs no key";
  // verify, info, mount and rekey write nothing of their own, so --force and -o are refused; -f
  // counts as --force here for every command but mount.
  if (!writes && (o.force || o.output))
    return o.command == "rekey" ? "rekey replaces each file itself; -o and --force are not for it"
                                : o.command + " writes no file";
  if (o.output && o.files.size() != 1) return "-o names the output of a single file";
  if (o.output && *o.output == "-" && o.command == "encrypt") return "encrypt writes a file; '-o -' is for decrypt";
  return {};
}

}  // namespace

std::optional<Options> ParseOptions(int argc, char** argv, std::string& error) {
  Options options;
  // "qel help [COMMAND]" is "qel [COMMAND] --help".
  if (argc >= 2 && std::strcmp(argv[1], "help") == 0) {
    options.help = true;
    if (argc >= 3) options.command = argv[2];
    if (argc > 3 || (!options.command.empty() && !kCommands.count(options.command))) {
      error = "help takes one command name";
      return std::nullopt;
    }
    return options;
  }
  int first = 1;
  // A first word starting with '-' leaves the command empty: in "qel --key-file k decrypt x",
  // decrypt becomes a file and Check says no command given.
  if (argc >= 2 && argv[1][0] != '-') {
    options.command = argv[1];
    first = 2;
  }
  // getopt_long reads from argv[1]; the command stays out of its view.
  std::vector<char*> rest{argv[0]};
  rest.insert(rest.end(), argv + first, argv + argc);
  if (!ReadOptions(static_cast<int>(rest.size()), rest.data(), options, error)) return std::nullopt;
  error = Check(options);
  if (!error.empty()) return std::nullopt;
  return options;
}
