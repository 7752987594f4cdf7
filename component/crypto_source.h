#pragma once
// The Protected-media component: a source filter whose pin "Out" delivers the
// decrypted stream of a loaded .qel file, and a whole-file crypter.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "com/com_object.h"
#include "component/file_crypter.h"
#include "component/protected_file.h"
#include "contracts/ZRCryptoTypes.h"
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
                       IZRCryptoKeyBytesControl, IZRCryptoByteSourceControl, IZRCryptoFailedSide,
                       IZRCryptoRecipientControl> {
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

  HRESULT SetKeyBytes(const std::uint8_t* key, std::uint32_t length) override;
  HRESULT EncryptFileWithKeyBytes(const std::uint8_t* key, std::uint32_t length, const char* sourcePath,
                                  const char* targetPath, std::uint32_t existing) override;
  HRESULT DecryptFileWithKeyBytes(const std::uint8_t* key, std::uint32_t length, const char* sourcePath,
                                  const char* targetPath, std::uint32_t existing) override;

  HRESULT GetFailedSide(std::uint32_t* side) override;
  HRESULT SetRecipients(const std::uint8_t* keys, std::uint32_t count) override;
  HRESULT EncryptFileForRecipients(const char* sourcePath, const char* targetPath, std::uint32_t existing) override;
  HRESULT SetIdentities(const std::uint8_t* secrets, std::uint32_t count) override;
  HRESULT SetKeyFromIdentities() override;
  HRESULT DecryptFileWithIdentities(const char* sourcePath, const char* targetPath, std::uint32_t existing) override;
  HRESULT GetStanza(std::uint32_t index, std::uint32_t* kind, std::uint8_t* recipient) override;

  // The loaded file, shared with readers on other threads.
  std::shared_ptr<ProtectedFile> LoadedFile() const;

 private:
  HRESULT Loaded(HRESULT opening, std::unique_ptr<ProtectedFile> opened);
  HRESULT SetKeyText(std::string_view key);
  // With `without_key`, for the recipients or with the identities alone.
  HRESULT Encrypt(std::string_view key, const char* sourcePath, const char* targetPath, Existing existing,
                  bool without_key = false);
  HRESULT Decrypt(std::string_view key, const char* sourcePath, const char* targetPath, Existing existing,
                  bool without_key = false);
  std::vector<X25519Key> recipients() const;

  const KdfParams kdf_;
  OutputPin pin_{*this};
  mutable std::mutex lock_;
  std::shared_ptr<ProtectedFile> file_;
  Progress progress_;
  MasterKeys master_keys_;  // the files of one job share a derivation; the identities
  std::vector<X25519Key> recipients_;
  std::atomic<FailedSide> failed_side_{FailedSide::kSource};
};

}  // namespace qel
