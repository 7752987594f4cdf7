#include "component/qel_format.h"

#include <algorithm>

#include "contracts/zr_crypto_status.h"

namespace qel {
namespace {

void PutBigEndian64(std::uint8_t* out, std::uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<std::uint8_t>(v);
}

std::uint64_t GetBigEndian64(const std::uint8_t* in) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | in[i];
  return v;
}

}  // namespace

bool KdfParamsSupported(const KdfParams& kdf) {
  if (kdf.log2_n < kMinLog2N || kdf.log2_n > kMaxLog2N || kdf.r < 1 || kdf.r > kMaxR || kdf.p < 1 || kdf.p > kMaxP) {
    return false;
  }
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
  HeaderBytes out{};
  std::copy(kMagic.begin(), kMagic.end(), out.begin());
  out[kVersionAt] = header.version;
  out[kAeadAt] = kAeadChaCha20Poly1305;
  out[kChunkLog2At] = kChunkLog2;
  out[kLog2NAt] = header.kdf.log2_n;
  out[kRAt] = header.kdf.r;
  out[kPAt] = header.kdf.p;
  PutBigEndian64(&out[kLengthAt], header.plain_length);
  std::copy(header.salt.begin(), header.salt.end(), &out[kSaltAt]);
  std::copy(header.nonce_prefix.begin(), header.nonce_prefix.end(), &out[kNoncePrefixAt]);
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
  if (compared == 0 || !std::equal(in.begin(), in.begin() + static_cast<long>(compared), kMagic.begin())) {
    return QEL_E_NOT_PROTECTED;
  }
  if (in.size() <= kVersionAt) return QEL_E_TRUNCATED;
  const std::size_t size = HeaderSize(in[kVersionAt]);
  if (size == 0) return QEL_E_UNKNOWN_FORMAT;
  if (in.size() < size) return QEL_E_TRUNCATED;
  if (in[kAeadAt] != kAeadChaCha20Poly1305 || in[kChunkLog2At] != kChunkLog2 || in[kReservedAt] != 0 ||
      in[kReservedAt + 1] != 0 || in[kReserved2At] != 0) {
    return QEL_E_UNKNOWN_FORMAT;
  }
  header.version = in[kVersionAt];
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
  return std::max<std::uint64_t>(1, (plain_length + kChunkSize - 1) / kChunkSize);
}

std::uint64_t ProtectedFileLength(std::size_t header_size, std::uint64_t plain_length) {
  return header_size + plain_length + ChunkCount(plain_length) * kTagSize;
}

std::uint32_t ChunkPlainLength(std::uint64_t plain_length, std::uint64_t index) {
  const std::uint64_t start = index * kChunkSize;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunkSize, plain_length - start));
}

Nonce ChunkNonce(const NoncePrefix& prefix, std::uint32_t index, bool last) {
  Nonce nonce{};
  std::copy(prefix.begin(), prefix.end(), nonce.begin());
  for (int i = 0; i < 4; ++i) nonce[kNoncePrefixSize + i] = static_cast<std::uint8_t>(index >> (24 - 8 * i));
  nonce[kNonceSize - 1] = last ? 1 : 0;
  return nonce;
}

}  // namespace qel
