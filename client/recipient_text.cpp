/*
 * Converts X25519 keys to and from text. The text is a prefix, the separator '1', the key in
 * five-bit groups spelled from a 32-letter alphabet, then six checksum groups computed over the
 * expanded prefix and the groups. Recipients use the lowercase qel prefix; identities use the
 * longer one, printed in upper case. Parsing accepts either case but not a mix. Buffers that held
 * key bits are cleansed before they are freed.
 */
#include "client/recipient_text.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace {

constexpr char kCharset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr char kRecipientPrefix[] = "qel";
constexpr char kIdentityPrefix[] = "qel-identity-";
constexpr std::size_t kChecksumLength = 6;

std::uint32_t Polymod(const std::vector<std::uint8_t>& values) {
  static constexpr std::uint32_t kGenerator[] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  std::uint32_t check = 1;
  for (const std::uint8_t v : values) {
    // `top` holds the five bits shifted out of the 30-bit state; each set bit folds one generator
    // value into the state.
    const std::uint32_t top = check >> 25;
    check = (check & 0x1ffffff) << 5 ^ v;
    for (int i = 0; i < 5; ++i) check ^= (top >> i & 1) ? kGenerator[i] : 0;
  }
  return check;
}

// The prefix expanded as the checksum covers it, then `data`.
std::vector<std::uint8_t> Checked(const std::string& prefix, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> values;
  // Each prefix character is split into its bits above five and its low five bits, with a zero
  // between the halves: 'q' (0x71) gives 3 and 17.
  for (const char c : prefix) values.push_back(static_cast<std::uint8_t>(c) >> 5);
  values.push_back(0);
  for (const char c : prefix) values.push_back(static_cast<std::uint8_t>(c) & 31);
  values.insert(values.end(), data.begin(), data.end());
  return values;
}

std::vector<std::uint8_t> FiveBitGroups(const X25519Bytes& key) {
  std::vector<std::uint8_t> groups;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const std::uint8_t b : key) {
    acc = acc << 8 | b;
    // Emits a group whenever five or more bits wait: 32 bytes are 256 bits, giving 51 full groups
    // with one bit left, padded into a 52nd.
    for (bits += 8; bits >= 5; bits -= 5) groups.push_back(acc >> (bits - 5) & 31);
  }
  if (bits > 0) groups.push_back(acc << (5 - bits) & 31);
  return groups;
}

std::optional<X25519Bytes> KeyFromGroups(const std::vector<std::uint8_t>& groups) {
  X25519Bytes key{};
  std::size_t out = 0;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const std::uint8_t g : groups) {
    acc = acc << 5 | g;
    for (bits += 5; bits >= 8; bits -= 8) {
      if (out == key.size()) return std::nullopt;
      key[out++] = static_cast<std::uint8_t>(acc >> (bits - 8));
    }
  }
  // Padding must be short and zero.
  if (out != key.size() || bits >= 5 || (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return key;
}

std::string Encode(const std::string& prefix, const X25519Bytes& key) {
  auto data = FiveBitGroups(key);
  auto values = Checked(prefix, data);
  // Six zero groups are appended before the checksum is computed. XOR with 1 makes Polymod over
  // the prefix, data and checksum come out as 1, which Decode tests.
  values.resize(values.size() + kChecksumLength, 0);
  const std::uint32_t check = Polymod(values) ^ 1;
  // Groups are taken from the highest five bits down: i = 0 takes bits 25 to 29.
  for (std::size_t i = 0; i < kChecksumLength; ++i) data.push_back(check >> (5 * (5 - i)) & 31);
  std::string text = prefix + "1";
  for (const std::uint8_t v : data) text += kCharset[v];
  OPENSSL_cleanse(data.data(), data.size());
  OPENSSL_cleanse(values.data(), values.size());
  return text;
}

// The key of `text` under `prefix`, in one case throughout.
std::optional<X25519Bytes> Decode(const std::string& prefix, std::string text) {
  const bool lower = std::none_of(text.begin(), text.end(), [](unsigned char c) { return std::isupper(c); });
  const bool upper = std::none_of(text.begin(), text.end(), [](unsigned char c) { return std::islower(c); });
  if (!lower && !upper) return std::nullopt;
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  // The last '1' is the separator, since the alphabet holds no '1'.
  const std::size_t separator = text.rfind('1');
  if (separator == std::string::npos || text.compare(0, separator, prefix) != 0 ||
      text.size() < separator + 1 + kChecksumLength) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> data;
  for (std::size_t i = separator + 1; i < text.size(); ++i) {
    const char* at = std::strchr(kCharset, text[i]);
    // strchr matches the terminating NUL for '\0', so that case is refused separately.
    if (!at || text[i] == '\0') return std::nullopt;
    data.push_back(static_cast<std::uint8_t>(at - kCharset));
  }
  const bool checks = Polymod(Checked(prefix, data)) == 1;
  // The size check above leaves at least six groups to drop.
  data.resize(data.size() - kChecksumLength);
  auto key = checks ? KeyFromGroups(data) : std::nullopt;
  OPENSSL_cleanse(data.data(), data.size());
  OPENSSL_cleanse(text.data(), text.size());
  return key;
}

}  // namespace

std::string RecipientText(const X25519Bytes& recipient) { return Encode(kRecipientPrefix, recipient); }

std::optional<X25519Bytes> ParseRecipient(const std::string& text, std::string& error) {
  auto key = Decode(kRecipientPrefix, text);
  if (!key) error = "'" + text + "' is not a recipient: one starts with qel1 and its checksum fits";
  return key;
}

std::string IdentityText(const X25519Bytes& secret) {
  std::string text = Encode(kIdentityPrefix, secret);
  // Only the letters change; Decode lowercases before checking, so the checksum holds in either
  // case.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::optional<X25519Bytes> ParseIdentity(std::string_view text) { return Decode(kIdentityPrefix, std::string(text)); }
