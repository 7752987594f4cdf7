/*
 * Keeps each key as one item in the user's keyring through libsecret's Secret Service calls. Every
 * item has the schema below, a single "label" attribute that identifies it, and the key bytes as a
 * binary secret. Add checks the label and its uniqueness through Labels before storing. Labels and
 * Keys both run one search over every item of the schema, asking the keyring to unlock. They drop
 * items whose label fails IsValidKeyLabel and return results sorted by label. Each method returns
 * an empty string on success and a readable reason otherwise.
 */
#include "client/secret_key_store.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <cstdlib>

namespace {

const SecretSchema* KeySchema() {
  // One string attribute, "label"; the null entry ends the attribute list, and the trailing null
  // members are the schema's reserved fields.
  static const SecretSchema schema = {
      "org.qel_media.Key",
      SECRET_SCHEMA_NONE,
      {{"label", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// What went wrong, from the error a call left; nothing without one.
std::string Failure(GError* error) {
  // Takes ownership of `error` and frees it, so each GError a call leaves must pass through here
  // exactly once.
  if (!error) return {};
  std::string text = std::string("the keyring: ") + error->message;
  g_error_free(error);
  return text;
}

// Every stored item, unlocked, with its secret when `load`.
GList* SearchAll(bool load, GError** error) {
  // SECRET_SEARCH_ALL returns every match rather than the first, and SECRET_SEARCH_UNLOCK may make
  // the keyring ask the user to unlock. Giving no attributes, only the closing null, matches every
  // item of the schema.
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                    (load ? SECRET_SEARCH_LOAD_SECRETS : 0));
  return secret_password_search_sync(KeySchema(), flags, nullptr, error, nullptr);
}

std::string LabelOf(SecretRetrievable* item) {
  // The table comes back with its own reference, hence the unref below. An item without a label
  // attribute yields an empty text.
  GHashTable* attributes = secret_retrievable_get_attributes(item);
  const auto* label = static_cast<const char*>(g_hash_table_lookup(attributes, "label"));
  std::string text = label ? label : "";
  g_hash_table_unref(attributes);
  return text;
}

}  // namespace

// Without a session bus, asking for the service would start one.
std::unique_ptr<KeyStore> SecretServiceKeyStore::IfOnTheSessionBus() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // An unset or empty address counts as no session bus.
  if (!bus || !*bus) return nullptr;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  if (!service) return nullptr;
  // The service was only probed; the store keeps no connection of its own.
  g_object_unref(service);
  return std::make_unique<SecretServiceKeyStore>();
}

std::string SecretServiceKeyStore::Add(const std::string& label, const std::string& key) const {
  if (!IsValidKeyLabel(label)) return kKeyLabelRule;
  StoredLabels held;
  // If the keyring cannot be listed, nothing is stored and that reason is returned.
  if (std::string error = Labels(held); !error.empty()) return error;
  // Checked first because storing under attributes that match an existing item updates that item,
  // which would overwrite a stored key.
  if (HoldsLabel(held, label)) return "a key labelled '" + label + "' is stored already";
  // Stored as binary with an explicit length, so a key may hold any bytes, including zeros.
  SecretValue* value = secret_value_new(key.data(), static_cast<gssize>(key.size()), "application/octet-stream");
  GError* error = nullptr;
  // Only the display name of the item; lookups go by the "label" attribute.
  const std::string item_label = "Media key " + label + " (qel)";
  secret_password_store_binary_sync(KeySchema(), SECRET_COLLECTION_DEFAULT, item_label.c_str(), value, nullptr, &error,
                                    "label", label.c_str(), nullptr);
  secret_value_unref(value);
  return Failure(error);
}

std::string SecretServiceKeyStore::Remove(const std::string& label) const {
  GError* error = nullptr;
  // Clears every item whose attribute matches `label`. It returns false, with no error, when none
  // matched.
  const gboolean removed = secret_password_clear_sync(KeySchema(), nullptr, &error, "label", label.c_str(), nullptr);
  if (error) return Failure(error);
  return removed ? std::string() : "no key labelled '" + label + "' is stored";
}

std::string SecretServiceKeyStore::Labels(StoredLabels& labels) const {
  // Reset first, so a failed search leaves an empty result rather than a stale one.
  labels = {};
  GError* error = nullptr;
  GList* items = SearchAll(false, &error);
  for (GList* item = items; item; item = item->next) {
    std::string label = LabelOf(SECRET_RETRIEVABLE(item->data));
    if (IsValidKeyLabel(label))
      labels.labels.push_back({std::move(label), Where(), ""});
    else
      ++labels.skipped;
  }
  g_list_free_full(items, g_object_unref);
  std::sort(labels.labels.begin(), labels.labels.end(),
            [](const StoredLabel& a, const StoredLabel& b) { return a.label < b.label; });
  // The error is reported only after the list is freed, and a null list is safe to free.
  return Failure(error);
}

std::string SecretServiceKeyStore::Keys(std::vector<StoredKey>& keys) const {
  keys.clear();
  GError* error = nullptr;
  GList* items = SearchAll(true, &error);
  for (GList* item = items; item; item = item->next) {
    SecretRetrievable* retrievable = SECRET_RETRIEVABLE(item->data);
    std::string label = LabelOf(retrievable);
    if (!IsValidKeyLabel(label)) continue;
    // A secret that cannot be retrieved skips that item. Its error is not collected, so the call
    // as a whole still succeeds.
    SecretValue* value = secret_retrievable_retrieve_secret_sync(retrievable, nullptr, nullptr);
    if (!value) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Items with an empty secret are left out.
    if (length > 0) keys.emplace_back(std::move(label), std::string_view(bytes, length));
    secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  std::sort(keys.begin(), keys.end(), [](const StoredKey& a, const StoredKey& b) { return a.label < b.label; });
  return Failure(error);
}
