#include "fuzz/fuzz_file.h"

#include <algorithm>
#include <cstdlib>

#include "component/chunk_cipher.h"
#include "component/key_schedule.h"
#include "contracts/zr_crypto_status.h"

namespace qel_fuzz {

using namespace qel;

std::vector<std::uint8_t> BuildProtectedFile(const std::vector<std::uint8_t>& plain, const KdfParams& kdf) {
  Header header;
  header.kdf = kdf;
  header.plain_length = plain.size();
  header.salt.fill(0x5A);
  header.nonce_prefix.fill(0xA5);
  const auto keys = DeriveFileKeys(kKey, header.salt, header.kdf);
  if (!keys) std::abort();
  HeaderBytes bytes = SerializeHeader(header);
  ComputeHeaderMac(keys->header_key, bytes, header.mac);
  std::copy(header.mac.begin(), header.mac.end(), bytes.begin() + kMacOffset);
  std::vector<std::uint8_t> file(bytes.begin(), bytes.end());
  ChunkCipher cipher(keys->payload_key, header.nonce_prefix);
  const std::uint64_t chunks = ChunkCount(plain.size());
  for (std::uint64_t i = 0; i < chunks; ++i) {
    const std::uint32_t length = ChunkPlainLength(plain.size(), i);
    const std::size_t at = file.size();
    file.resize(at + length + kTagSize);
    cipher.Seal(static_cast<std::uint32_t>(i), i + 1 == chunks, plain.data() + i * kChunkSize, length, &file[at]);
  }
  return file;
}

namespace {

// A file whose key was refused must refuse every read, and deliver nothing.
void ExpectReadsRefused(ProtectedFile& file) {
  std::uint8_t buffer[16] = {};
  std::uint32_t read = 7;
  if (file.Read(0, sizeof buffer, buffer, read) != QEL_E_NO_KEY || read != 0) std::abort();
}

}  // namespace

std::unique_ptr<ProtectedFile> OpenInMemory(const std::vector<std::uint8_t>& bytes, HRESULT& status) {
  std::unique_ptr<ProtectedFile> file;
  status = ProtectedFile::Open(std::make_unique<MemorySource>(bytes), file);
  if (SUCCEEDED(status)) {
    status = file->Unlock(kKey);
    if (FAILED(status)) ExpectReadsRefused(*file);
  }
  if (FAILED(status)) file.reset();
  return file;
}

}  // namespace qel_fuzz
