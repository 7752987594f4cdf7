/*
 * Presents several key stores as one. Add refuses a label any store holds and writes to the first
 * store. Remove deletes the label from each store that holds it. Labels and Keys gather every
 * store's entries, sorted by label. A failing store does not stop the others, and only the first
 * failure is returned.
 */
#include "client/joined_key_store.h"

#include <algorithm>

std::string JoinedKeyStore::Where() const {
  std::string where;
  for (const auto& store : stores_) where += (where.empty() ? "" : " and ") + store->Where();
  return where;
}

std::string JoinedKeyStore::Add(const std::string& label, const std::string& key) const {
  if (Holds(label)) return "a key labelled '" + label + "' is stored already";
  // Assumes stores_ is not empty.
  return stores_.front()->Add(label, key);
}

std::string JoinedKeyStore::Remove(const std::string& label) const {
  bool removed = false;
  for (const auto& store : stores_) {
    if (!store->Holds(label)) continue;
    // Stops at the first store that fails, leaving the label in stores not reached yet.
    if (std::string error = store->Remove(label); !error.empty()) return error;
    removed = true;
  }
  return removed ? std::string() : "no key labelled '" + label + "' is stored";
}

std::string JoinedKeyStore::Labels(StoredLabels& labels) const {
  labels = {};
  std::string failure;
  for (const auto& store : stores_) {
    StoredLabels held;
    std::string error = store->Labels(held);
    if (failure.empty()) failure = std::move(error);
    labels.labels.insert(labels.labels.end(), held.labels.begin(), held.labels.end());
    labels.skipped += held.skipped;
  }
  // stable_sort keeps a label held by two stores in store order, so the first store's entry comes
  // first.
  std::stable_sort(labels.labels.begin(), labels.labels.end(),
                   [](const StoredLabel& a, const StoredLabel& b) { return a.label < b.label; });
  return failure;
}

std::string JoinedKeyStore::Keys(std::vector<StoredKey>& keys) const {
  keys.clear();
  std::string failure;
  for (const auto& store : stores_) {
    std::vector<StoredKey> held;
    std::string error = store->Keys(held);
    if (failure.empty()) failure = std::move(error);
    std::move(held.begin(), held.end(), std::back_inserter(keys));
  }
  std::stable_sort(keys.begin(), keys.end(), [](const StoredKey& a, const StoredKey& b) { return a.label < b.label; });
  return failure;
}
