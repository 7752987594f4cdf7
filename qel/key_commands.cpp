/*
 * Runs the key subcommand against this user's key store, with the first argument naming the
 * action. Add takes its label from the second argument or a free one, reads the key from a file,
 * standard input or the terminal, stores it, wipes it and prints the label. List prints the held
 * labels, and any other action removes a label.
 */
#include "qel/key_commands.h"

#include <cstdio>

#include "client/key_file.h"
#include "client/key_store.h"
#include "qel/key_input.h"

namespace {

int Failed(const std::string& error) {
  std::fprintf(stderr, "qel: %s\n", error.c_str());
  return 1;
}

int Add(const Options& options, const KeyStore& store) {
  // Without a second argument the store picks an unused label, which is printed at the end so the
  // caller learns it.
  const std::string label = options.files.size() > 1 ? options.files[1] : store.FreeLabel();
  if (!IsValidKeyLabel(label)) return Failed(kKeyLabelRule);
  std::string error;
  auto key = options.key_file    ? KeyFromFile(*options.key_file, error)
             : options.key_stdin ? ReadKeyFromStdin(error)
                                 : PromptForKey(true, error);
  if (!key) return Failed(error);
  error = store.Add(label, *key);
  // The key is wiped whether or not the store accepted it.
  WipeKey(*key);
  if (!error.empty()) return Failed(error);
  std::printf("%s\n", label.c_str());
  return 0;
}

// A line per label: the label, the store that holds it and, for a key that
// is not used, why; tab-separated, so that `cut -f1` gives the labels.
int List(const KeyStore& store) {
  StoredLabels held;
  const std::string error = store.Labels(held);
  for (const StoredLabel& stored : held.labels) {
    std::printf("%s\t%s%s%s\n", stored.label.c_str(), stored.store.c_str(),
                stored.unused.empty() ? "" : "\tnot used: ", stored.unused.c_str());
  }
  // Labels that break the rule are counted on standard error, not listed, so that standard output
  // stays one label per line.
  if (held.skipped > 0)
    std::fprintf(stderr, "qel: skipped %d stored key%s whose label breaks the rule: %s\n", held.skipped,
                 held.skipped == 1 ? "" : "s", kKeyLabelRule);
  return error.empty() ? 0 : Failed(error);
}

}  // namespace

int KeyCommand(const Options& options) {
  const std::unique_ptr<KeyStore> store = KeyStoreForThisUser();
  const std::string& action = options.files[0];
  if (action == "add") return Add(options, *store);
  if (action == "list") return List(*store);
  // Any action other than add or list removes the label named by the second argument.
  const std::string error = store->Remove(options.files[1]);
  return error.empty() ? 0 : Failed(error);
}
