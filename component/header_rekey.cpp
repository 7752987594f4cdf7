#include "component/header_rekey.h"

#include <algorithm>
#include <optional>

#include "component/key_schedule.h"
#include "component/stanza_keys.h"
#include "contracts/zr_crypto_status.h"

namespace qel {
namespace {

bool Lists(const std::vector<X25519Key>& keys, const X25519Key& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

const Stanza* KeyTextStanza(const Header& header) {
  const auto found = std::find_if(header.stanzas.begin(), header.stanzas.end(),
                                  [](const Stanza& s) { return s.kind == StanzaKind::kKeyText; });
  return found == header.stanzas.end() ? nullptr : &*found;
}

// The old recipient stanzas less the removed ones, as they are, then a new
// stanza for each added recipient the file is not for yet.
HRESULT RecipientStanzas(const Header& old, const SecretKey& file_key, const RekeyPlan& plan,
                         std::vector<Stanza>& out) {
  std::vector<X25519Key> kept;
  for (const Stanza& stanza : old.stanzas) {
    if (stanza.kind != StanzaKind::kX25519 || Lists(plan.removed, stanza.recipient)) continue;
    out.push_back(stanza);
    kept.push_back(stanza.recipient);
  }
  // Each removed recipient must have had its stanza.
  for (const X25519Key& recipient : plan.removed) {
    if (!std::any_of(old.stanzas.begin(), old.stanzas.end(),
                     [&](const Stanza& s) { return s.kind == StanzaKind::kX25519 && s.recipient == recipient; }))
      return QEL_E_NOT_A_RECIPIENT;
  }
  for (const X25519Key& recipient : plan.added) {
    if (Lists(kept, recipient)) continue;
    Stanza stanza;
    stanza.kind = StanzaKind::kX25519;
    stanza.recipient = recipient;
    SecretKey ephemeral;
    if (!RandomBytes(ephemeral.bytes)) return QEL_E_CRYPTO;
    // A recipient text that is no X25519 point fails here.
    if (!WrapForRecipient(ephemeral, file_key, stanza)) return E_INVALIDARG;
    out.push_back(stanza);
    kept.push_back(recipient);
  }
  return S_OK;
}

// A key-text stanza for `master`, with its salt and work factors.
HRESULT WrappedForKeyText(const SecretKey& master, const SecretKey& file_key, const KdfParams& kdf, const Salt& salt,
                          Stanza& stanza) {
  stanza.kind = StanzaKind::kKeyText;
  stanza.kdf = kdf;
  stanza.salt = salt;
  if (!RandomBytes(stanza.wrap_nonce) || !WrapForKeyText(master, file_key, stanza)) return QEL_E_CRYPTO;
  return S_OK;
}

// The key-text stanza of the new header, if it has one: a new key text's,
// or the old one as it is; a version 2 file's key text is wrapped again as
// a stanza, under the master key its opening already derived.
HRESULT KeyTextStanzaOf(const OpenedHeader& old, std::string_view new_key_text, const RekeyPlan& plan,
                        const KdfParams& kdf, MasterKeys& master_keys, std::optional<Stanza>& out) {
  if (plan.key_text == KeyTextChange::kRemove) return S_OK;
  if (plan.key_text == KeyTextChange::kReplace) {
    Salt salt{};
    const auto master = master_keys.ForWriting(new_key_text, kdf, salt);
    return master ? WrappedForKeyText(*master, old.file_key, kdf, salt, out.emplace()) : QEL_E_CRYPTO;
  }
  if (old.fields.version == kFormatVersion3) {
    if (const Stanza* stanza = KeyTextStanza(old.fields)) out = *stanza;
    return S_OK;
  }
  const auto master = master_keys.ForReading(old.key_text, old.fields.salt, old.fields.kdf);
  return master ? WrappedForKeyText(*master, old.file_key, old.fields.kdf, old.fields.salt, out.emplace())
                : QEL_E_CRYPTO;
}

// A version 2 header for a new key text, with a fresh wrap nonce; the old
// one as it is when the key text stays.
HRESULT VersionTwoHeader(const OpenedHeader& old, std::string_view new_key_text, const RekeyPlan& plan,
                         const KdfParams& kdf, MasterKeys& master_keys, Header& out) {
  out = old.fields;
  if (plan.key_text == KeyTextChange::kKeep) return S_OK;
  out.kdf = kdf;
  const auto master = master_keys.ForWriting(new_key_text, kdf, out.salt);
  SecretKey wrap_key;
  if (!master || !RandomBytes(out.wrap_nonce) || !DeriveSubkey(*master, kWrapKeyLabel, wrap_key)) return QEL_E_CRYPTO;
  return WrapFileKey(wrap_key, SerializeHeader(out), old.file_key, out.wrapped_key) ? S_OK : QEL_E_CRYPTO;
}

HRESULT VersionThreeHeader(const OpenedHeader& old, std::optional<Stanza> key_text, std::vector<Stanza> recipients,
                           Header& out) {
  out = Header{};
  out.version = kFormatVersion3;
  out.kdf = key_text ? key_text->kdf : KdfParams{0, 0, 0};
  out.salt = key_text ? key_text->salt : Salt{};
  out.plain_length = old.fields.plain_length;
  out.nonce_prefix = old.fields.nonce_prefix;
  if (key_text) out.stanzas.push_back(*key_text);
  out.stanzas.insert(out.stanzas.end(), recipients.begin(), recipients.end());
  if (out.stanzas.size() > kMaxStanzas) return QEL_E_TOO_MANY_WAYS;
  return ComputeHeaderMacV3(old.file_key, out, out.mac) ? S_OK : QEL_E_CRYPTO;
}

bool HasKeyText(const Header& header) { return header.version != kFormatVersion3 || KeyTextStanza(header); }

}  // namespace

HRESULT RekeyHeader(const OpenedHeader& old, std::string_view new_key_text, const RekeyPlan& plan, const KdfParams& kdf,
                    MasterKeys& master_keys, Header& out) {
  std::vector<Stanza> recipients;
  HRESULT hr = RecipientStanzas(old.fields, old.file_key, plan, recipients);
  if (FAILED(hr)) return hr;
  const bool key_text_left =
      plan.key_text == KeyTextChange::kReplace || (plan.key_text == KeyTextChange::kKeep && HasKeyText(old.fields));
  if (!key_text_left && recipients.empty()) return QEL_E_NOTHING_WOULD_OPEN;
  if (old.fields.version == kFormatVersion2 && recipients.empty())
    return VersionTwoHeader(old, new_key_text, plan, kdf, master_keys, out);
  std::optional<Stanza> key_text;
  hr = KeyTextStanzaOf(old, new_key_text, plan, kdf, master_keys, key_text);
  return FAILED(hr) ? hr : VersionThreeHeader(old, std::move(key_text), std::move(recipients), out);
}

}  // namespace qel
