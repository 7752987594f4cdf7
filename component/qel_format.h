#pragma once
// The .qel file layout, shared by the writer and the reader. docs/qel-format.md
// describes it in prose.
#include <array>
#include <cstdint>
#include <span>

#include "com/hresult.h"
#include "contracts/ZRCryptoTypes.h"

namespace qel {

inline constexpr std::array<std::uint8_t, 8> kMagic = std::to_array(kZRCryptoFileSignature);
// New files are version 2; version 1 files are still read.
inline constexpr std::uint8_t kFormatVersion1 = 1;
inline constexpr std::uint8_t kFormatVersion2 = 2;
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
inline constexpr std::size_t kHeaderSize = kHeaderSizeV2;  // of new files, and the most a header takes
inline constexpr std::uint64_t kMaxChunks = std::uint64_t{1} << 32;
inline constexpr std::uint64_t kMaxPlainLength = kMaxChunks * kChunkSize;

// HKDF-SHA256 labels: version 1 splits the scrypt master key into a header
// MAC key and a payload key; version 2 takes a wrap key from the master key
// and the payload key from the file's own random key.
inline constexpr char kHeaderKeyLabel[] = "qel v1 header";
inline constexpr char kPayloadKeyLabel[] = "qel v1 payload";
inline constexpr char kWrapKeyLabel[] = "qel v2 wrap";
inline constexpr char kFilePayloadKeyLabel[] = "qel v2 payload";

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
// Room for the larger header; a version 1 header uses the first 80 bytes.
using HeaderBytes = std::array<std::uint8_t, kHeaderSize>;

struct Header {
  std::uint8_t version = kFormatVersion;
  KdfParams kdf;
  std::uint64_t plain_length = 0;
  Salt salt{};
  NoncePrefix nonce_prefix{};
  Mac mac{};                 // version 1
  Nonce wrap_nonce{};        // version 2
  WrappedKey wrapped_key{};  // version 2
};

// Bytes the header of `version` takes; 0 for a version this reader lacks.
std::size_t HeaderSize(std::uint8_t version);

// The header as stored, in its first HeaderSize bytes; the MAC or the
// wrapped key is copied as it stands.
HeaderBytes SerializeHeader(const Header& header);
// The fields the header's authenticator covers: all bytes before it.
inline std::span<const std::uint8_t> AuthenticatedFields(const HeaderBytes& bytes, std::uint8_t version) {
  return std::span(bytes).first(version == kFormatVersion1 ? std::size_t{kMacOffset} : std::size_t{kWrappedKeyAt});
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
