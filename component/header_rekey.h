#pragma once
// A protected file's header made anew around the same file key, so that
// other keys open the same payload: the payload key comes from the file key
// in versions 2 and 3 alike, and the chunks' nonces from the nonce prefix,
// which the new header keeps.
#include <string_view>
#include <vector>

#include "component/master_keys.h"
#include "component/qel_format.h"
#include "component/secret.h"

namespace qel {

enum class KeyTextChange { kKeep, kReplace, kRemove };

struct RekeyPlan {
  KeyTextChange key_text = KeyTextChange::kKeep;
  std::vector<X25519Key> added;    // recipients already there are kept as they are
  std::vector<X25519Key> removed;  // each must be a recipient of the file
};

// What opened the old header: its file key, and the key text when one did
// (a version 2 file that gains a recipient rewraps it in a stanza).
struct OpenedHeader {
  const Header& fields;
  const SecretKey& file_key;
  std::string_view key_text;
};

// The new header: version 2 while only a key text opens it and it was
// version 2, else version 3. A new key text gets the job's salt from
// `master_keys`, with `kdf`. Refuses a header nothing would open.
HRESULT RekeyHeader(const OpenedHeader& old, std::string_view new_key_text, const RekeyPlan& plan, const KdfParams& kdf,
                    MasterKeys& master_keys, Header& out);

}  // namespace qel
