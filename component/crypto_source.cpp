/*
 * Implements the component's filter, key and file calls. Loading opens a DecryptingReader from a
 * path or from a caller's byte source and swaps it in under lock_. Key and info calls take a
 * shared reference through LoadedFile, so a concurrent load cannot free the reader in the middle
 * of a call. Whole-file encrypt, decrypt, progress, cancel and failure place go to crypter_, which
 * shares master_keys_ with unlocking.
 */
#include "component/crypto_source.h"

#include <cstring>

#include "component/byte_source_reader.h"
#include "contracts/graph_status.h"
#include "contracts/zr_crypto_status.h"

namespace qel {
namespace {

std::string_view KeyView(const std::uint8_t* key, std::uint32_t length) {
  // A zero length gives an empty view even when `key` is null, so null with length 0 means an
  // empty key.
  return length == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(key), length);
}

HRESULT CheckKeyBytesCall(const std::uint8_t* key, std::uint32_t length, std::uint32_t existing) {
  if (!key && length > 0) return E_POINTER;
  // Values above ZRCRYPTO_REPLACE_EXISTING are refused; the accepted values map through
  // ExistingFrom.
  return existing > ZRCRYPTO_REPLACE_EXISTING ? E_INVALIDARG : S_OK;
}

Existing ExistingFrom(std::uint32_t existing) {
  return existing == ZRCRYPTO_REPLACE_EXISTING ? Existing::kReplace : Existing::kKeep;
}

}  // namespace

HRESULT ZRCryptoSource::FindPin(const OLECHAR* id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  *pin = nullptr;
  // There is only one pin, matched by exact name; any other id leaves *pin null.
  if (std::u16string_view(id) != kZRCryptoPinName) return VFW_E_NOT_FOUND;
  *pin = &pin_;
  // The caller receives a counted reference to the pin held inside this object.
  pin_.AddRef();
  return S_OK;
}

HRESULT ZRCryptoSource::Load(const OLECHAR* fileName, const AM_MEDIA_TYPE*) {
  if (!fileName) return E_POINTER;
  std::unique_ptr<DecryptingReader> opened;
  const HRESULT hr = DecryptingReader::Open(Utf8FromWide(fileName), opened);
  // Loaded runs even when the open fails, so a failed open replaces the old file with null.
  return Loaded(hr, std::move(opened));
}

HRESULT ZRCryptoSource::LoadByteSource(IByteSource* source) {
  if (!source) return E_POINTER;
  std::unique_ptr<DecryptingReader> opened;
  const HRESULT hr = DecryptingReader::Open(std::make_unique<ByteSourceReader>(source), opened);
  return Loaded(hr, std::move(opened));
}

// A failed load leaves nothing loaded.
HRESULT ZRCryptoSource::Loaded(HRESULT opening, std::unique_ptr<DecryptingReader> opened) {
  std::lock_guard hold(lock_);
  // Callers that already took the old reader through LoadedFile keep it alive until they drop it.
  file_ = std::move(opened);
  crypter_.Forget();  // the place asked for now is the new file's
  return opening;
}

std::shared_ptr<DecryptingReader> ZRCryptoSource::LoadedFile() const {
  std::lock_guard hold(lock_);
  return file_;
}

HRESULT ZRCryptoSource::SetKey(const char* key) {
  if (!key) return E_POINTER;
  return SetKeyText(key);
}

HRESULT ZRCryptoSource::SetKeyBytes(const std::uint8_t* key, std::uint32_t length) {
  if (!key && length > 0) return E_POINTER;
  return SetKeyText(KeyView(key, length));
}

HRESULT ZRCryptoSource::SetKeyText(std::string_view key) {
  const auto file = LoadedFile();
  if (!file) return QEL_E_NOT_LOADED;
  // master_keys_ is passed in so this derivation is shared with the crypter's jobs.
  return file->Unlock(key, &master_keys_);
}

HRESULT ZRCryptoSource::GetFileInfo(ZRCryptoFileInfo* info) {
  if (!info) return E_POINTER;
  const auto file = LoadedFile();
  if (!file) return QEL_E_NOT_LOADED;
  const ProtectedHeader& header = file->header();
  *info = {};
  info->formatVersion = header.fields.version;
  // Copies at most size - 1 bytes into a zeroed struct, so the string always stays terminated.
  std::strncpy(info->cipher, "ChaCha20-Poly1305", sizeof info->cipher - 1);
  info->chunkSize = kChunkSize;
  info->scryptLog2N = header.fields.kdf.log2_n;
  info->scryptR = header.fields.kdf.r;
  info->scryptP = header.fields.kdf.p;
  info->plainLength = static_cast<std::int64_t>(header.fields.plain_length);
  info->fileLength = static_cast<std::int64_t>(header.file_length);
  // This is the length implied by the header's own size and plain length. It is reported beside
  // the actual file length so a caller can compare the two.
  info->statedFileLength = static_cast<std::int64_t>(ProtectedFileLength(header.size(), header.fields.plain_length));
  return S_OK;
}

// The platform's calls replace an existing target, as the windows expect.
HRESULT ZRCryptoSource::EncryptFile(const char* key, const char* sourcePath, const char* targetPath) {
  if (!key) return E_POINTER;
  return crypter_.Encrypt(key, sourcePath, targetPath, Existing::kReplace);
}

HRESULT ZRCryptoSource::DecryptFile(const char* key, const char* sourcePath, const char* targetPath) {
  if (!key) return E_POINTER;
  return crypter_.Decrypt(key, sourcePath, targetPath, Existing::kReplace);
}

HRESULT ZRCryptoSource::EncryptFileWithKeyBytes(const std::uint8_t* key, std::uint32_t length, const char* sourcePath,
                                                const char* targetPath, std::uint32_t existing) {
  const HRESULT hr = CheckKeyBytesCall(key, length, existing);
  return FAILED(hr) ? hr : crypter_.Encrypt(KeyView(key, length), sourcePath, targetPath, ExistingFrom(existing));
}

HRESULT ZRCryptoSource::DecryptFileWithKeyBytes(const std::uint8_t* key, std::uint32_t length, const char* sourcePath,
                                                const char* targetPath, std::uint32_t existing) {
  const HRESULT hr = CheckKeyBytesCall(key, length, existing);
  return FAILED(hr) ? hr : crypter_.Decrypt(KeyView(key, length), sourcePath, targetPath, ExistingFrom(existing));
}

HRESULT ZRCryptoSource::GetFailedSide(std::uint32_t* side) {
  if (!side) return E_POINTER;
  *side = crypter_.failed_side() == FailedSide::kTarget ? ZRCRYPTO_FAILED_TARGET : ZRCRYPTO_FAILED_SOURCE;
  return S_OK;
}

HRESULT ZRCryptoSource::CancelFileCalls() {
  crypter_.Cancel();
  return S_OK;
}

HRESULT ZRCryptoSource::GetFailurePlace(ZRCryptoFailurePlace* place) {
  if (!place) return E_POINTER;
  *place = {};
  std::optional<ChunkFailure> failure = crypter_.failure();
  const auto file = LoadedFile();
  // The crypter's failure takes precedence; the loaded reader's last failure is used only when the
  // crypter has none.
  if (!failure && file) failure = file->last_failure();
  // S_FALSE with a zeroed place means no failure is recorded.
  if (!failure) return S_FALSE;
  *place = {failure->chunk, failure->first_byte, failure->last_byte, failure->status};
  return S_OK;
}

HRESULT ZRCryptoSource::GetProgress(std::int32_t* total, std::int32_t* done) {
  if (!total || !done) return E_POINTER;
  crypter_.GetProgress(*total, *done);
  return S_OK;
}

}  // namespace qel
