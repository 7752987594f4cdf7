/*
 * Builds protected files in memory for the fuzz targets and opens them again. BuildProtectedFile
 * fills a header with a fixed salt and nonce prefix. BuildHeader then derives a master key from
 * kKey, authenticates the header in the way its version needs and returns the payload key that
 * seals each chunk. OpenInMemory reads the bytes through a MemorySource and unlocks them with
 * kKey. Because every key and nonce is a fixed fill, the output depends only on the plain bytes,
 * the work factors and the version.
 */
#include "fuzz/fuzz_file.h"

#include <algorithm>
#include <cstdlib>

#include "component/chunk_cipher.h"
#include "component/key_schedule.h"
#include "component/stanza_keys.h"
#include "contracts/zr_crypto_status.h"

namespace qel_fuzz {

using namespace qel;

namespace {

// A key-text stanza for kKey and one for a fixed recipient, and the MAC.
void BuildStanzas(const SecretKey& master, Header& header, SecretKey& payload_key) {
  SecretKey file_key, ephemeral;
  file_key.bytes.fill(0x3C);
  ephemeral.bytes.fill(0x77);
  Stanza key_text{.kind = StanzaKind::kKeyText, .kdf = header.kdf, .salt = header.salt};
  key_text.wrap_nonce.fill(0xC3);
  Stanza recipient{.kind = StanzaKind::kX25519};
  recipient.recipient.fill(0x09);
  // If either wrap fails, the file could not be valid, so the run aborts instead of going on with
  // it.
  if (!WrapForKeyText(master, file_key, key_text) || !WrapForRecipient(ephemeral, file_key, recipient)) std::abort();
  header.stanzas = {key_text, recipient};
  // Computed after the stanzas are set in the header, so it sees both of them.
  ComputeHeaderMacV3(file_key, header, header.mac);
  DeriveSubkey(file_key, kFilePayloadKeyLabel, payload_key);
}

// The header of `version`, authenticated for kKey, and the payload key it gives.
HeaderBytes BuildHeader(Header& header, SecretKey& payload_key) {
  SecretKey master;
  // Fails for work factors that are not supported, which the caller must keep out; the run then
  // aborts.
  if (!DeriveMasterKey(kKey, header.salt, header.kdf, master)) std::abort();
  HeaderBytes bytes{};
  // Version 1 derives the header and payload keys straight from the master key and computes a MAC
  // over the serialized header into header.mac.
  if (header.version == kFormatVersion1) {
    SecretKey header_key;
    DeriveSubkey(master, kHeaderKeyLabel, header_key);
    DeriveSubkey(master, kPayloadKeyLabel, payload_key);
    bytes = SerializeHeader(header);
    ComputeHeaderMac(header_key, bytes, header.mac);
  } else if (header.version == kFormatVersion3) {
    BuildStanzas(master, header, payload_key);
  } else {
    // Every other version wraps a fixed file key under a key derived from the master key, passing
    // the header bytes serialized just before. The payload key comes from the file key.
    SecretKey wrap_key, file_key;
    file_key.bytes.fill(0x3C);
    DeriveSubkey(master, kWrapKeyLabel, wrap_key);
    DeriveSubkey(file_key, kFilePayloadKeyLabel, payload_key);
    header.wrap_nonce.fill(0xC3);
    bytes = SerializeHeader(header);
    WrapFileKey(wrap_key, bytes, file_key, header.wrapped_key);
  }
  // Serialized again so that the MAC or wrapped key written above is in the returned bytes.
  return SerializeHeader(header);
}

}  // namespace

std::vector<std::uint8_t> BuildProtectedFile(const std::vector<std::uint8_t>& plain, const KdfParams& kdf,
                                             std::uint8_t version) {
  Header header;
  header.version = version;
  header.kdf = kdf;
  header.plain_length = plain.size();
  header.salt.fill(0x5A);
  header.nonce_prefix.fill(0xA5);
  SecretKey payload_key;
  const HeaderBytes bytes = BuildHeader(header, payload_key);
  // Only the first HeaderSize(header) bytes of the fixed-size HeaderBytes are kept.
  std::vector<std::uint8_t> file(bytes.begin(), bytes.begin() + static_cast<long>(HeaderSize(header)));
  ChunkCipher cipher(payload_key, header.nonce_prefix);
  const std::uint64_t chunks = ChunkCount(plain.size());
  for (std::uint64_t i = 0; i < chunks; ++i) {
    const std::uint32_t length = ChunkPlainLength(plain.size(), i);
    const std::size_t at = file.size();
    // Each sealed chunk takes its plain length plus kTagSize bytes, appended at the current end.
    file.resize(at + length + kTagSize);
    // i + 1 == chunks is true for the final chunk only, and Seal is told so with that chunk's
    // index.
    cipher.Seal(static_cast<std::uint32_t>(i), i + 1 == chunks, plain.data() + i * kChunkSize, length, &file[at]);
  }
  return file;
}

namespace {

// A file whose key was refused must refuse every read, and deliver nothing.
void ExpectReadsRefused(DecryptingReader& file) {
  std::uint8_t buffer[16] = {};
  // read starts non-zero, so the check passes only if ReadAt itself sets it to 0.
  std::size_t read = 7;
  if (file.ReadAt(0, std::span(buffer, sizeof buffer), read) != QEL_E_NO_KEY || read != 0) std::abort();
}

}  // namespace

std::unique_ptr<DecryptingReader> OpenInMemory(const std::vector<std::uint8_t>& bytes, HRESULT& status) {
  std::unique_ptr<DecryptingReader> file;
  status = DecryptingReader::Open(std::make_unique<MemorySource>(bytes), file);
  if (SUCCEEDED(status)) {
    status = file->Unlock(kKey);
    // When the unlock fails, the reader must answer QEL_E_NO_KEY with nothing read, or the run
    // aborts.
    if (FAILED(status)) ExpectReadsRefused(*file);
  }
  // Any failure, in opening or in unlocking, gives null; `status` keeps the reason.
  if (FAILED(status)) file.reset();
  return file;
}

}  // namespace qel_fuzz
