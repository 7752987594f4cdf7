/*
 * Serializes and parses protected-file headers of three versions, and gives the chunk arithmetic
 * that rests on them. Versions 1 and 2 have fixed sizes and offsets. Version 3 has a stanza count,
 * stanzas back to back from kStanzasAt and the MAC after the last one, so its size comes from the
 * stanza kinds. ParseHeader checks the magic and version, refuses unknown field values and fills a
 * Header in the layout SerializeHeader writes.
 */
#include "component/qel_format.h"

#include <algorithm>

#include "contracts/zr_crypto_status.h"

namespace qel {
namespace {

void PutBigEndian64(std::uint8_t* out, std::uint64_t v) {
  // Fills from the last byte back, shifting v each step, so 0x0102 ends with out[6] = 0x01 and
  // out[7] = 0x02.
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<std::uint8_t>(v);
}

std::uint64_t GetBigEndian64(const std::uint8_t* in) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | in[i];
  return v;
}

template <std::size_t N>
std::uint8_t* Put(std::uint8_t* out, const std::array<std::uint8_t, N>& field) {
  // Returns the byte after the field, so nested Put calls write fields in sequence.
  return std::copy(field.begin(), field.end(), out);
}

template <std::size_t N>
const std::uint8_t* Get(const std::uint8_t* in, std::array<std::uint8_t, N>& field) {
  std::copy_n(in, N, field.begin());
  return in + N;
}

}  // namespace

// Writes the kind byte; then, for key text, the three work factors, salt and wrap nonce, and
// otherwise recipient and share; then the wrapped key.
std::uint8_t* SerializeStanza(const Stanza& stanza, std::uint8_t* out) {
  *out++ = static_cast<std::uint8_t>(stanza.kind);
  if (stanza.kind == StanzaKind::kKeyText) {
    *out++ = stanza.kdf.log2_n;
    *out++ = stanza.kdf.r;
    *out++ = stanza.kdf.p;
    out = Put(Put(out, stanza.salt), stanza.wrap_nonce);
  } else {
    out = Put(Put(out, stanza.recipient), stanza.share);
  }
  return Put(out, stanza.wrapped_key);
}

namespace {

void SerializeV3(const Header& header, HeaderBytes& out) {
  out[kStanzaCountAt] = static_cast<std::uint8_t>(header.stanzas.size());
  PutBigEndian64(&out[kV3LengthAt], header.plain_length);
  Put(&out[kV3NoncePrefixAt], header.nonce_prefix);
  std::uint8_t* at = &out[kStanzasAt];
  for (const Stanza& stanza : header.stanzas) at = SerializeStanza(stanza, at);
  Put(at, header.mac);
}

// Reads the stanza at `in`, of at most `left` bytes: an unknown kind, work
// factors out of bounds and a second key-text stanza are an unknown format.
HRESULT GetStanza(const std::uint8_t* in, std::size_t left, Header& header, std::size_t& used) {
  Stanza stanza;
  stanza.kind = static_cast<StanzaKind>(in[0]);
  // StanzaSize gives 0 for an unknown kind, which stops here before any field is read.
  used = StanzaSize(stanza.kind);
  if (used == 0) return QEL_E_UNKNOWN_FORMAT;
  // `used` counts the kind byte too, since ParseV3 advances by it.
  if (left < used) return QEL_E_TRUNCATED;
  ++in;
  if (stanza.kind == StanzaKind::kKeyText) {
    stanza.kdf = {in[0], in[1], in[2]};
    in = Get(Get(in + 3, stanza.salt), stanza.wrap_nonce);
    // ParseV3 zeroed header.kdf, so a nonzero log2_n means a key-text stanza came before; the
    // first one's work factors and salt become the header's.
    if (!KdfParamsSupported(stanza.kdf) || header.kdf.log2_n != 0) return QEL_E_UNKNOWN_FORMAT;
    header.kdf = stanza.kdf;
    header.salt = stanza.salt;
  } else {
    in = Get(Get(in, stanza.recipient), stanza.share);
  }
  Get(in, stanza.wrapped_key);
  header.stanzas.push_back(stanza);
  return S_OK;
}

HRESULT ParseV3(std::span<const std::uint8_t> in, Header& header) {
  // All bytes up to the first stanza must be present before fixed offsets are read.
  if (in.size() < kStanzasAt) return QEL_E_TRUNCATED;
  const std::size_t count = in[kStanzaCountAt];
  const bool reserved_zero = std::all_of(&in[kV3ReservedAt], &in[kV3LengthAt], [](auto b) { return b == 0; });
  if (in[kAeadAt] != kAeadChaCha20Poly1305 || in[kChunkLog2At] != kChunkLog2 || !reserved_zero ||
      in[kV3Reserved2At] != 0 || count == 0 || count > kMaxStanzas) {
    return QEL_E_UNKNOWN_FORMAT;
  }
  header.version = kFormatVersion3;
  header.kdf = {0, 0, 0};
  header.salt = {};
  header.plain_length = GetBigEndian64(&in[kV3LengthAt]);
  if (header.plain_length > kMaxPlainLength) return QEL_E_UNKNOWN_FORMAT;
  Get(&in[kV3NoncePrefixAt], header.nonce_prefix);
  header.stanzas.clear();
  std::size_t at = kStanzasAt;
  for (std::size_t i = 0; i < count; ++i) {
    // GetStanza reads its kind byte before checking sizes, so at least one byte must remain.
    if (at >= in.size()) return QEL_E_TRUNCATED;
    std::size_t used = 0;
    const HRESULT hr = GetStanza(&in[at], in.size() - at, header, used);
    if (FAILED(hr)) return hr;
    at += used;
  }
  // This subtraction cannot wrap: each stanza was checked against what was left.
  if (in.size() - at < kMacSize) return QEL_E_TRUNCATED;
  Get(&in[at], header.mac);
  return S_OK;
}

}  // namespace

std::size_t StanzaSize(StanzaKind kind) {
  switch (kind) {
    case StanzaKind::kKeyText:
      return kKeyTextStanzaSize;
    case StanzaKind::kX25519:
      return kX25519StanzaSize;
  }
  return 0;
}

std::size_t StanzaOffset(const Header& header, std::size_t index) {
  std::size_t at = kStanzasAt;
  // With index equal to the stanza count, this gives where the MAC begins.
  for (std::size_t i = 0; i < index; ++i) at += StanzaSize(header.stanzas[i].kind);
  return at;
}

std::size_t HeaderSize(const Header& header) {
  if (header.version != kFormatVersion3) return HeaderSize(header.version);
  return StanzaOffset(header, header.stanzas.size()) + kMacSize;
}

bool KdfParamsSupported(const KdfParams& kdf) {
  if (kdf.log2_n < kMinLog2N || kdf.log2_n > kMaxLog2N || kdf.r < 1 || kdf.r > kMaxR || kdf.p < 1 || kdf.p > kMaxP) {
    return false;
  }
  // log2_n must also stay below 16·r, and 128·r·2^log2_n bytes must stay within kMaxKdfMemory:
  // log2_n 20 with r 8 comes to 2^30.
  return kdf.log2_n < 16u * kdf.r && std::uint64_t{128} * kdf.r * (std::uint64_t{1} << kdf.log2_n) <= kMaxKdfMemory;
}

std::size_t HeaderSize(std::uint8_t version) {
  switch (version) {
    case kFormatVersion1:
      return kHeaderSizeV1;
    case kFormatVersion2:
      return kHeaderSizeV2;
    default:
      return 0;
  }
}

HeaderBytes SerializeHeader(const Header& header) {
  // Fields a version does not write stay zero, reserved ones included, which the parser requires.
  HeaderBytes out{};
  std::copy(kMagic.begin(), kMagic.end(), out.begin());
  out[kVersionAt] = header.version;
  out[kAeadAt] = kAeadChaCha20Poly1305;
  out[kChunkLog2At] = kChunkLog2;
  if (header.version == kFormatVersion3) {
    SerializeV3(header, out);
    return out;
  }
  out[kLog2NAt] = header.kdf.log2_n;
  out[kRAt] = header.kdf.r;
  out[kPAt] = header.kdf.p;
  PutBigEndian64(&out[kLengthAt], header.plain_length);
  std::copy(header.salt.begin(), header.salt.end(), &out[kSaltAt]);
  std::copy(header.nonce_prefix.begin(), header.nonce_prefix.end(), &out[kNoncePrefixAt]);
  // Version 1 holds a MAC where version 2 holds the wrap nonce and wrapped key.
  if (header.version == kFormatVersion1) {
    std::copy(header.mac.begin(), header.mac.end(), &out[kMacOffset]);
  } else {
    std::copy(header.wrap_nonce.begin(), header.wrap_nonce.end(), &out[kWrapNonceAt]);
    std::copy(header.wrapped_key.begin(), header.wrapped_key.end(), &out[kWrappedKeyAt]);
  }
  return out;
}

HRESULT ParseHeader(std::span<const std::uint8_t> in, Header& header) {
  // Bytes that begin as the magic does are a protected file cut short.
  const std::size_t compared = std::min(in.size(), kMagic.size());
  // compared is capped at in.size(), so no byte past the input is read.
  if (compared == 0 || !std::equal(in.begin(), in.begin() + static_cast<long>(compared), kMagic.begin())) {
    return QEL_E_NOT_PROTECTED;
  }
  if (in.size() <= kVersionAt) return QEL_E_TRUNCATED;
  // Version 3 goes first, since its size depends on its stanzas rather than on
  // HeaderSize(version).
  if (in[kVersionAt] == kFormatVersion3) return ParseV3(in, header);
  const std::size_t size = HeaderSize(in[kVersionAt]);
  if (size == 0) return QEL_E_UNKNOWN_FORMAT;
  if (in.size() < size) return QEL_E_TRUNCATED;
  if (in[kAeadAt] != kAeadChaCha20Poly1305 || in[kChunkLog2At] != kChunkLog2 || in[kReservedAt] != 0 ||
      in[kReservedAt + 1] != 0 || in[kReserved2At] != 0) {
    return QEL_E_UNKNOWN_FORMAT;
  }
  header.version = in[kVersionAt];
  header.stanzas.clear();
  header.kdf = {in[kLog2NAt], in[kRAt], in[kPAt]};
  header.plain_length = GetBigEndian64(&in[kLengthAt]);
  if (!KdfParamsSupported(header.kdf) || header.plain_length > kMaxPlainLength) return QEL_E_UNKNOWN_FORMAT;
  std::copy_n(&in[kSaltAt], kSaltSize, header.salt.begin());
  std::copy_n(&in[kNoncePrefixAt], kNoncePrefixSize, header.nonce_prefix.begin());
  if (header.version == kFormatVersion1) {
    std::copy_n(&in[kMacOffset], kMacSize, header.mac.begin());
  } else {
    std::copy_n(&in[kWrapNonceAt], kNonceSize, header.wrap_nonce.begin());
    std::copy_n(&in[kWrappedKeyAt], kWrappedKeySize, header.wrapped_key.begin());
  }
  return S_OK;
}

std::uint64_t ChunkCount(std::uint64_t plain_length) {
  // An empty stream still has one chunk: length 0 gives 1, and kChunkSize + 1 bytes give 2.
  return std::max<std::uint64_t>(1, (plain_length + kChunkSize - 1) / kChunkSize);
}

std::uint64_t ProtectedFileLength(std::size_t header_size, std::uint64_t plain_length) {
  // There is one tag per chunk, so an empty stream takes header_size + kTagSize bytes.
  return header_size + plain_length + ChunkCount(plain_length) * kTagSize;
}

std::uint32_t ChunkPlainLength(std::uint64_t plain_length, std::uint64_t index) {
  const std::uint64_t start = index * kChunkSize;
  // The last chunk may be short: with plain_length 2·kChunkSize + 5, index 2 gives 5.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunkSize, plain_length - start));
}

Nonce ChunkNonce(const NoncePrefix& prefix, std::uint32_t index, bool last) {
  Nonce nonce{};
  std::copy(prefix.begin(), prefix.end(), nonce.begin());
  // The index follows the prefix as four big-endian bytes; the nonce's final byte marks the last
  // chunk, so the same index gets different nonces as last and not last.
  for (int i = 0; i < 4; ++i) nonce[kNoncePrefixSize + i] = static_cast<std::uint8_t>(index >> (24 - 8 * i));
  nonce[kNonceSize - 1] = last ? 1 : 0;
  return nonce;
}

}  // namespace qel
