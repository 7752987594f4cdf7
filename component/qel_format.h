#pragma once
// The .qel file layout, shared by the writer and the reader. docs/qel-format.md
// describes it in prose.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "com/hresult.h"
#include "contracts/ZRCryptoTypes.h"

namespace qel {

inline constexpr std::array<std::uint8_t, 8> kMagic = std::to_array(kZRCryptoFileSignature);
// New files with a key text alone are version 2, files for recipients
// version 3; version 1 files are still read.
inline constexpr std::uint8_t kFormatVersion1 = 1;
inline constexpr std::uint8_t kFormatVersion2 = 2;
inline constexpr std::uint8_t kFormatVersion3 = 3;
inline constexpr std::uint8_t kFormatVersion = kFormatVersion2;
inline constexpr std::uint8_t kAeadChaCha20Poly1305 = 1;
inline constexpr std::uint8_t kChunkLog2 = 16;
inline constexpr std::uint32_t kChunkSize = 1u << kChunkLog2;
inline constexpr std::uint32_t kTagSize = 16;
inline constexpr std::uint32_t kSealedChunkSize = kChunkSize + kTagSize;
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kNoncePrefixSize = 7;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kMacSize = 32;
inline constexpr std::size_t kFileKeySize = 32;
inline constexpr std::size_t kWrappedKeySize = kFileKeySize + kTagSize;

// Where each field of the header starts; multi-byte numbers are big-endian.
// Both versions share the fields before byte 48.
enum HeaderOffset : std::size_t {
  kVersionAt = 8,
  kAeadAt = 9,
  kChunkLog2At = 10,
  kLog2NAt = 11,
  kRAt = 12,
  kPAt = 13,
  kReservedAt = 14,  // two zero bytes
  kLengthAt = 16,
  kSaltAt = 24,
  kNoncePrefixAt = 40,
  kReserved2At = 47,  // one zero byte
  kMacOffset = 48,    // version 1: the header MAC
  kWrapNonceAt = 48,  // version 2: the file key, sealed under the key text's wrap key
  kWrappedKeyAt = kWrapNonceAt + kNonceSize,
};
inline constexpr std::size_t kHeaderSizeV1 = kMacOffset + kMacSize;
inline constexpr std::size_t kHeaderSizeV2 = kWrappedKeyAt + kWrappedKeySize;
inline constexpr std::size_t kHeaderSize = kHeaderSizeV2;  // of new files with a key text alone

// Version 3: a fixed part, then its stanzas, each wrapping the file key for
// one way in, then the MAC over all of it under a key from the file key.
enum HeaderV3Offset : std::size_t {
  kStanzaCountAt = 11,
  kV3ReservedAt = 12,  // four zero bytes
  kV3LengthAt = 16,
  kV3NoncePrefixAt = 24,
  kV3Reserved2At = 31,  // one zero byte
  kStanzasAt = 32,
};
inline constexpr std::size_t kX25519KeySize = 32;
enum class StanzaKind : std::uint8_t { kKeyText = 1, kX25519 = 2 };
// Kind, log2 N, r, p, salt, wrap nonce, wrapped key.
inline constexpr std::size_t kKeyTextStanzaSize = 4 + kSaltSize + kNonceSize + kWrappedKeySize;
// Kind, recipient, ephemeral share, wrapped key.
inline constexpr std::size_t kX25519StanzaSize = 1 + 2 * kX25519KeySize + kWrappedKeySize;
inline constexpr std::size_t kMaxStanzas = 16;
inline constexpr std::size_t kMaxHeaderSize = kStanzasAt + kMaxStanzas * kX25519StanzaSize + kMacSize;

inline constexpr std::uint64_t kMaxChunks = std::uint64_t{1} << 32;
inline constexpr std::uint64_t kMaxPlainLength = kMaxChunks * kChunkSize;

// HKDF-SHA256 labels: version 1 splits the scrypt master key into a header
// MAC key and a payload key; version 2 takes a wrap key from the master key
// and the payload key from the file's own random key.
inline constexpr char kHeaderKeyLabel[] = "qel v1 header";
inline constexpr char kPayloadKeyLabel[] = "qel v1 payload";
inline constexpr char kWrapKeyLabel[] = "qel v2 wrap";
inline constexpr char kFilePayloadKeyLabel[] = "qel v2 payload";
// Version 3: the key text's and each recipient's wrap key, and the key of
// the MAC over the whole header, which comes from the file key.
inline constexpr char kKeyTextStanzaLabel[] = "qel v3 key text";
inline constexpr char kX25519StanzaLabel[] = "qel v3 x25519";
inline constexpr char kHeaderMacLabel[] = "qel v3 header";

// Work factors written into new files.
struct KdfParams {
  std::uint8_t log2_n = 15;
  std::uint8_t r = 8;
  std::uint8_t p = 1;
  bool operator==(const KdfParams&) const = default;
};
// The bounds a reader accepts, so that a crafted header cannot make it spend
// unbounded memory: each factor's range, 128 r N bytes at most, and scrypt's
// own rule N < 2^(16 r). Together they admit log2 N up to 18.
inline constexpr std::uint8_t kMinLog2N = 10, kMaxLog2N = 18;
inline constexpr std::uint8_t kMaxR = 32, kMaxP = 4;
inline constexpr std::uint64_t kMaxKdfMemory = std::uint64_t{64} << 20;
bool KdfParamsSupported(const KdfParams& kdf);

using Salt = std::array<std::uint8_t, kSaltSize>;
using NoncePrefix = std::array<std::uint8_t, kNoncePrefixSize>;
using Nonce = std::array<std::uint8_t, kNonceSize>;
using Mac = std::array<std::uint8_t, kMacSize>;
using WrappedKey = std::array<std::uint8_t, kWrappedKeySize>;
using X25519Key = std::array<std::uint8_t, kX25519KeySize>;
// Room for the largest header; smaller ones use its first bytes.
using HeaderBytes = std::array<std::uint8_t, kMaxHeaderSize>;

// One way into a version 3 file: the file key wrapped for a key text
// (kdf, salt, wrap nonce) or for an X25519 recipient (recipient, share).
struct Stanza {
  StanzaKind kind = StanzaKind::kKeyText;
  KdfParams kdf;
  Salt salt{};
  Nonce wrap_nonce{};
  X25519Key recipient{};
  X25519Key share{};
  WrappedKey wrapped_key{};
  bool operator==(const Stanza&) const = default;
};
// Bytes a stanza of `kind` takes; 0 for a kind this reader lacks.
std::size_t StanzaSize(StanzaKind kind);
// Writes `stanza` at `out` as stored; gives where it ends.
std::uint8_t* SerializeStanza(const Stanza& stanza, std::uint8_t* out);

struct Header {
  std::uint8_t version = kFormatVersion;
  KdfParams kdf;  // version 3: of its key-text stanza, zero without one
  std::uint64_t plain_length = 0;
  Salt salt{};
  NoncePrefix nonce_prefix{};
  Mac mac{};                    // versions 1 and 3
  Nonce wrap_nonce{};           // version 2
  WrappedKey wrapped_key{};     // version 2
  std::vector<Stanza> stanzas;  // version 3, at most one of them for a key text
};

// Bytes the header of `version` 1 or 2 takes; 0 for any other.
std::size_t HeaderSize(std::uint8_t version);
// Bytes `header` takes, of any version.
std::size_t HeaderSize(const Header& header);

// The header as stored, in its first HeaderSize bytes; the MAC or the
// wrapped keys are copied as they stand.
HeaderBytes SerializeHeader(const Header& header);
// Where stanza `index` of a version 3 header begins.
std::size_t StanzaOffset(const Header& header, std::size_t index);
// The fields the header's authenticator covers: all bytes before it.
inline std::span<const std::uint8_t> AuthenticatedFields(const HeaderBytes& bytes, std::uint8_t version) {
  return std::span(bytes).first(version == kFormatVersion1 ? std::size_t{kMacOffset} : std::size_t{kWrappedKeyAt});
}
// Version 3: all bytes of `header` before its MAC.
inline std::span<const std::uint8_t> MacCoveredBytes(const HeaderBytes& bytes, const Header& header) {
  return std::span(bytes).first(HeaderSize(header) - kMacSize);
}
// Checks magic, version and parameters of the bytes a file begins with:
// cut short when they end before their version's HeaderSize. The MAC or
// wrapped key is checked with the key.
HRESULT ParseHeader(std::span<const std::uint8_t> bytes, Header& header);

// Chunks a plain length takes: an empty stream still has one, empty, chunk.
std::uint64_t ChunkCount(std::uint64_t plain_length);
std::uint64_t ProtectedFileLength(std::size_t header_size, std::uint64_t plain_length);
// Where chunk `index` begins: in the protected file, and in the plain stream.
constexpr std::uint64_t SealedChunkOffset(std::size_t header_size, std::uint64_t index) {
  return header_size + index * kSealedChunkSize;
}
constexpr std::uint64_t PlainChunkOffset(std::uint64_t index) { return index * kChunkSize; }
// Plain bytes in chunk `index` of a stream of `plain_length`.
std::uint32_t ChunkPlainLength(std::uint64_t plain_length, std::uint64_t index);
// Prefix, big-endian chunk index, then 1 for the last chunk and 0 otherwise.
Nonce ChunkNonce(const NoncePrefix& prefix, std::uint32_t index, bool last);

}  // namespace qel
