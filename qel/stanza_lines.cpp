/*
 * Turns a loaded file's stanzas into the lines of `qel info`. Format versions below 3 give the key
 * derivation line alone. Later versions ask the stream's recipient control for stanza 0, 1, 2…
 * until it answers anything but S_OK. A key-text stanza adds two lines.
 */
#include "qel/stanza_lines.h"

#include <array>
#include <cstdio>

#include "client/recipient_text.h"

namespace {

std::string KeyTextLine(const ZRCryptoFileInfo& info) {
  char line[128];
  std::snprintf(line, sizeof line, "  key derivation   scrypt N=2^%u r=%u p=%u\n", info.scryptLog2N, info.scryptR,
                info.scryptP);
  return line;
}

}  // namespace

HRESULT StanzaLines(ProtectedStream& stream, const ZRCryptoFileInfo& info, std::string& lines) {
  if (info.formatVersion < 3) {
    lines = KeyTextLine(info);
    return S_OK;
  }
  ComRef<IZRCryptoRecipientControl> control;
  HRESULT hr = stream.filter.As(control);
  lines.clear();
  for (std::uint32_t i = 0; hr == S_OK; ++i) {
    std::uint32_t kind = 0;
    X25519Bytes recipient{};
    hr = control->GetStanza(i, &kind, recipient.data());
    if (hr != S_OK) break;
    lines += kind == ZRCRYPTO_STANZA_X25519 ? "  opens for        recipient " + RecipientText(recipient) + "\n"
                                            : "  opens with       a key text\n" + KeyTextLine(info);
  }
  // A success other than S_OK just ends the list. Only a failure, including one from As, is
  // returned.
  return FAILED(hr) ? hr : S_OK;
}
