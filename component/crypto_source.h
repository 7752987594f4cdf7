#pragma once
// The Protected-media component: a source filter whose pin "Out" delivers the
// decrypted stream of a loaded .qel file, and a whole-file crypter.
#include <memory>
#include <mutex>

#include "com/com_object.h"
#include "component/decrypting_reader.h"
#include "component/file_crypter.h"
#include "contracts/ZRCryptoTypes.h"
#include "contracts/failure_place.h"
#include "contracts/filter_interfaces.h"

namespace qel {

class ZRCryptoSource;

// The filter's output pin. It lives inside the filter and shares its
// reference count, so a pin keeps its filter alive.
class OutputPin final : public IPin, public IByteStreamReader {
 public:
  explicit OutputPin(ZRCryptoSource& filter) : filter_(filter) {}

  HRESULT QueryInterface(const IID& iid, void** out) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;

  HRESULT QueryFilter(IBaseFilter** filter) override;

  HRESULT Length(std::int64_t* total, std::int64_t* available) override;
  HRESULT SyncRead(std::int64_t position, std::int32_t length, std::uint8_t* buffer, std::int32_t* read) override;

 private:
  ZRCryptoSource& filter_;
};

class ZRCryptoSource final
    : public ComObject<IBaseFilter, IFileSourceFilter, IZRCryptoSourceControl, IZRCryptoJobControl,
                       IZRCryptoKeyBytesControl, IZRCryptoByteSourceControl, IFailurePlace> {
 public:
  explicit ZRCryptoSource(KdfParams kdf = {}) : kdf_(kdf) {}

  HRESULT FindPin(const OLECHAR* id, IPin** pin) override;
  HRESULT Load(const OLECHAR* fileName, const AM_MEDIA_TYPE* mediaType) override;
  HRESULT LoadByteSource(IByteSource* source) override;

  HRESULT SetKey(const char* key) override;
  HRESULT GetFileInfo(ZRCryptoFileInfo* info) override;
  HRESULT EncryptFile(const char* key, const char* sourcePath, const char* targetPath) override;
  HRESULT DecryptFile(const char* key, const char* sourcePath, const char* targetPath) override;
  HRESULT GetProgress(std::int32_t* total, std::int32_t* done) override;

  HRESULT CancelFileCalls() override;

  HRESULT GetFailurePlace(ZRCryptoFailurePlace* place) override;

  HRESULT SetKeyBytes(const std::uint8_t* key, std::uint32_t length) override;
  HRESULT EncryptFileWithKeyBytes(const std::uint8_t* key, std::uint32_t length, const char* sourcePath,
                                  const char* targetPath, std::uint32_t existing) override;
  HRESULT DecryptFileWithKeyBytes(const std::uint8_t* key, std::uint32_t length, const char* sourcePath,
                                  const char* targetPath, std::uint32_t existing) override;

  // The loaded file, shared with readers on other threads.
  std::shared_ptr<DecryptingReader> LoadedFile() const;

 private:
  HRESULT Loaded(HRESULT opening, std::unique_ptr<DecryptingReader> opened);
  HRESULT SetKeyText(std::string_view key);
  HRESULT Encrypt(std::string_view key, const char* sourcePath, const char* targetPath, Existing existing);
  HRESULT Decrypt(std::string_view key, const char* sourcePath, const char* targetPath, Existing existing);

  const KdfParams kdf_;
  OutputPin pin_{*this};
  mutable std::mutex lock_;
  std::shared_ptr<DecryptingReader> file_;
  Progress progress_;
  std::optional<ChunkFailure> decrypt_failure_;  // of the last file call, until a load
  MasterKeys master_keys_;                       // the files of one job share a derivation
};

}  // namespace qel
