#include "component/file_crypter.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "component/atomic_file.h"
#include "component/batch_crypt.h"
#include "component/process_umask.h"
#include "component/protected_header.h"
#include "contracts/zr_crypto_status.h"

namespace qel {
namespace {

// Refuses an empty target and a target that is the source itself.
HRESULT CheckTarget(const PosixFile& source, const std::string& target, FileSystem& files) {
  if (target.empty()) return QEL_E_NO_TARGET;
  struct stat source_st {
  }, target_st{};
  if (files.Status(source.fd(), source_st) == 0 && files.StatAt(AT_FDCWD, target.c_str(), true, target_st) == 0 &&
      source_st.st_dev == target_st.st_dev && source_st.st_ino == target_st.st_ino) {
    return QEL_E_SAME_FILE;
  }
  return S_OK;
}

HRESULT MakeHeader(std::string_view key_text, std::uint64_t plain_length, const EncryptOptions& options, Header& header,
                   HeaderBytes& bytes, std::unique_ptr<FileKeys>& keys) {
  header.kdf = options.kdf;
  header.plain_length = plain_length;
  if (options.salt)
    header.salt = *options.salt;
  else if (!RandomBytes(header.salt))
    return QEL_E_CRYPTO;
  if (options.nonce_prefix)
    header.nonce_prefix = *options.nonce_prefix;
  else if (!RandomBytes(header.nonce_prefix))
    return QEL_E_CRYPTO;
  keys = DeriveFileKeys(key_text, header.salt, header.kdf);
  if (!keys) return QEL_E_CRYPTO;
  bytes = SerializeHeader(header);
  if (!ComputeHeaderMac(keys->header_key, bytes, header.mac)) return QEL_E_CRYPTO;
  std::copy(header.mac.begin(), header.mac.end(), bytes.begin() + kMacOffset);
  return S_OK;
}

// The source's read and write bits, less the umask, as cp gives them.
HRESULT TargetMode(const PosixFile& source, mode_t& mode) {
  const HRESULT hr = source.ReadWriteBits(mode);
  mode &= ~ProcessUmask();
  return hr;
}

// After the whole stream was read: a source written to meanwhile may have
// given a mix of old and new bytes.
HRESULT CheckUnchanged(const PosixFile& source, const FileStamp& before) {
  FileStamp after;
  const HRESULT hr = source.Stamp(after);
  if (FAILED(hr)) return hr;
  return after == before ? S_OK : QEL_E_SOURCE_CHANGED;
}

// However a file call ends, done equals total once it has returned.
class FinishedOnReturn {
 public:
  explicit FinishedOnReturn(Progress& progress) : progress_(progress) {}
  ~FinishedOnReturn() { progress_.Finish(); }
  FinishedOnReturn(const FinishedOnReturn&) = delete;
  FinishedOnReturn& operator=(const FinishedOnReturn&) = delete;

 private:
  Progress& progress_;
};

}  // namespace

HRESULT EncryptFile(std::string_view key_text, const std::string& source_path, const std::string& target_path,
                    Progress& progress, const EncryptOptions& options, FileSystem& files) {
  progress.Start(0);
  const FinishedOnReturn finished(progress);
  PosixFile source;
  HRESULT hr = progress.cancelled ? E_ABORT : PosixFile::OpenForReading(source_path, files, source);
  std::uint64_t plain_length = 0;
  if (SUCCEEDED(hr)) hr = source.Length(plain_length);
  FileStamp stamp;
  if (SUCCEEDED(hr)) hr = source.Stamp(stamp);
  mode_t mode = 0;
  if (SUCCEEDED(hr)) hr = TargetMode(source, mode);
  if (SUCCEEDED(hr)) hr = CheckTarget(source, target_path, files);
  if (SUCCEEDED(hr) && plain_length > kMaxPlainLength) hr = QEL_E_TOO_LARGE;
  // The new file may soon be the only copy of the media: always flushed.
  AtomicFile target;
  if (SUCCEEDED(hr)) hr = AtomicFile::Create(target_path, options.existing, Durability::kAlways, files, target);
  Header header;
  HeaderBytes header_bytes{};
  std::unique_ptr<FileKeys> keys;
  if (SUCCEEDED(hr)) hr = MakeHeader(key_text, plain_length, options, header, header_bytes, keys);
  if (SUCCEEDED(hr)) hr = target.WriteAt(0, header_bytes);
  if (FAILED(hr)) return hr;

  progress.Start(plain_length);
  hr = CryptBatches(Way::kSeal, source, target, plain_length, keys->payload_key, header.nonce_prefix, progress);
  if (SUCCEEDED(hr)) hr = CheckUnchanged(source, stamp);
  if (SUCCEEDED(hr)) hr = target.Commit(mode);
  return hr;
}

HRESULT DecryptFile(std::string_view key_text, const std::string& source_path, const std::string& target_path,
                    Progress& progress, Existing existing, FileSystem& files) {
  progress.Start(0);
  const FinishedOnReturn finished(progress);
  PosixFile source;
  HRESULT hr = progress.cancelled ? E_ABORT : PosixFile::OpenForReading(source_path, files, source);
  FileStamp stamp;
  if (SUCCEEDED(hr)) hr = source.Stamp(stamp);
  mode_t mode = 0;
  if (SUCCEEDED(hr)) hr = TargetMode(source, mode);
  if (SUCCEEDED(hr)) hr = CheckTarget(source, target_path, files);
  // The .qel stays: a plain file cut short by a crash is decrypted again.
  AtomicFile target;
  if (SUCCEEDED(hr)) hr = AtomicFile::Create(target_path, existing, Durability::kWhenReplacing, files, target);
  ProtectedHeader header;
  if (SUCCEEDED(hr)) hr = ReadProtectedHeader(source, header);
  std::unique_ptr<FileKeys> keys;
  if (SUCCEEDED(hr)) hr = UnlockProtectedHeader(key_text, header, keys);
  if (FAILED(hr)) return hr;

  const std::uint64_t plain_length = header.fields.plain_length;
  progress.Start(plain_length);
  hr =
      CryptBatches(Way::kUnseal, source, target, plain_length, keys->payload_key, header.fields.nonce_prefix, progress);
  if (SUCCEEDED(hr)) hr = CheckUnchanged(source, stamp);
  if (SUCCEEDED(hr)) hr = target.Commit(mode);
  return hr;
}

}  // namespace qel
