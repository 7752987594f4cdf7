/*
 * Declares one COM object that carries the filter interfaces, the key and job controls,
 * byte-source loading, and the recipient, rekey and failure-place interfaces. The loaded reader
 * sits in file_ behind lock_. It is handed out as a shared_ptr so that reads on other threads
 * outlive a reload. The key calls and crypter_ share master_keys_.
 */
#pragma once
// The Protected-media component: a source filter whose pin "Out" delivers the
// decrypted stream of a loaded .qel file, and a whole-file crypter. It maps
// the calls onto the reader, the pin and the crypter.
#include <memory>
#include <mutex>

#include "com/com_object.h"
#include "component/decrypting_reader.h"
#include "component/output_pin.h"
#include "component/whole_file_crypter.h"
#include "contracts/ZRCryptoTypes.h"
#include "contracts/failure_place.h"
#include "contracts/filter_interfaces.h"

namespace qel {

class ZRCryptoSource final
    : public ComObject<IBaseFilter, IFileSourceFilter, IZRCryptoSourceControl, IZRCryptoJobControl,
                       IZRCryptoKeyBytesControl, IZRCryptoByteSourceControl, IZRCryptoFailedSide,
                       IZRCryptoRecipientControl, IZRCryptoRekeyControl, IFailurePlace> {
 public:
  explicit ZRCryptoSource(KdfParams kdf = {}) : crypter_(kdf, master_keys_) {}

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

  HRESULT GetFailedSide(std::uint32_t* side) override;
  HRESULT SetRecipients(const std::uint8_t* keys, std::uint32_t count) override;
  HRESULT EncryptFileForRecipients(const char* sourcePath, const char* targetPath, std::uint32_t existing) override;
  HRESULT SetIdentities(const std::uint8_t* secrets, std::uint32_t count) override;
  HRESULT SetKeyFromIdentities() override;
  HRESULT DecryptFileWithIdentities(const char* sourcePath, const char* targetPath, std::uint32_t existing) override;
  HRESULT GetStanza(std::uint32_t index, std::uint32_t* kind, std::uint8_t* recipient) override;

  HRESULT SetRekeyPlan(std::uint32_t keyText, const std::uint8_t* newKey, std::uint32_t newKeyLength,
                       const std::uint8_t* removed, std::uint32_t removedCount) override;
  HRESULT RekeyFileWithKeyBytes(const std::uint8_t* key, std::uint32_t length, const char* path) override;
  HRESULT RekeyFileWithIdentities(const char* path) override;

  // The loaded file, shared with readers on other threads.
  std::shared_ptr<DecryptingReader> LoadedFile() const;

 private:
  // Stores the opened reader, which is null when opening failed, and returns the open status
  // unchanged.
  HRESULT Loaded(HRESULT opening, std::unique_ptr<DecryptingReader> opened);
  HRESULT SetKeyText(std::string_view key);

  // Constructed with a reference to this filter.
  OutputPin pin_{*this};
  // Guards only file_; it is mutable so the const LoadedFile can lock it.
  mutable std::mutex lock_;
  std::shared_ptr<DecryptingReader> file_;
  MasterKeys master_keys_;  // the files of one job share a derivation; the identities
  // Must stay declared after master_keys_, because its constructor is given a reference to that
  // member.
  WholeFileCrypter crypter_;
};

}  // namespace qel
