#pragma once
// The ways besides a key text that a command protects or opens a file:
// the recipients it encrypts for, the stored identities it opens with first,
// and the key text asked for only when no identity opens a file.
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "client/recipient_text.h"
#include "com/com_ref.h"
#include "contracts/filter_interfaces.h"

struct KeyWays {
  std::vector<X25519Bytes> recipients;  // encrypt
  std::vector<X25519Bytes> identities;  // decrypt and verify; secrets, wiped
  // Encrypt for the recipients alone, or open with the identities alone
  // unless `late_key_text` gives a key text for a file they do not open.
  bool without_key_text = false;
  std::function<std::optional<std::string_view>()> late_key_text;

  KeyWays() = default;
  KeyWays(const KeyWays&) = delete;
  KeyWays& operator=(const KeyWays&) = delete;
  ~KeyWays();
};

// Hands the recipients and identities to the component.
HRESULT GiveKeyWays(const KeyWays* ways, ComRef<IBaseFilter>& component);

// Runs `call` with `key`, or, where the ways go without a key text, with
// none first and then with the late key text when the identities failed.
using KeyedCall = std::function<HRESULT(std::optional<std::string_view> key)>;
HRESULT CallWithKeyWays(const KeyWays* ways, std::string_view key, const KeyedCall& call);
