#include "component/file_crypter.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "component/atomic_file.h"
#include "component/batch_crypt.h"
#include "component/key_schedule.h"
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

// A fixed value when the options give one, else a random one.
template <class Value>
bool FixedOrRandom(const Value* fixed, Value& value) {
  if (fixed) {
    value = *fixed;
    return true;
  }
  return RandomBytes(value);
}

// The job's salt and master key: its own, or the options' fixed salt.
std::shared_ptr<const SecretKey> JobMasterKey(std::string_view key_text, const EncryptOptions& options,
                                              MasterKeys& master_keys, Header& header) {
  if (!options.salt) return master_keys.ForWriting(key_text, header.kdf, header.salt);
  header.salt = *options.salt;
  return master_keys.ForReading(key_text, header.salt, header.kdf);
}

// A new file's header, with the job's salt and the file's own random key
// wrapped in it, and the payload key that file key gives.
HRESULT MakeHeader(std::string_view key_text, std::uint64_t plain_length, const EncryptOptions& options,
                   MasterKeys& master_keys, Header& header, HeaderBytes& bytes, SecretKey& payload_key) {
  header.kdf = options.kdf;
  header.plain_length = plain_length;
  const auto master = JobMasterKey(key_text, options, master_keys, header);
  SecretKey file_key, wrap_key;
  if (!master || !FixedOrRandom(options.nonce_prefix, header.nonce_prefix) ||
      !FixedOrRandom(options.wrap_nonce, header.wrap_nonce) ||
      !FixedOrRandom(options.file_key ? &options.file_key->bytes : nullptr, file_key.bytes) ||
      !DeriveSubkey(*master, kWrapKeyLabel, wrap_key)) {
    return QEL_E_CRYPTO;
  }
  bytes = SerializeHeader(header);
  if (!WrapFileKey(wrap_key, bytes, file_key, header.wrapped_key) ||
      !DeriveSubkey(file_key, kFilePayloadKeyLabel, payload_key)) {
    return QEL_E_CRYPTO;
  }
  bytes = SerializeHeader(header);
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
  MasterKeys own_master_keys;
  Header header;
  HeaderBytes header_bytes{};
  SecretKey payload_key;
  if (SUCCEEDED(hr))
    hr = MakeHeader(key_text, plain_length, options, options.master_keys ? *options.master_keys : own_master_keys,
                    header, header_bytes, payload_key);
  if (SUCCEEDED(hr)) hr = target.WriteAt(0, std::span(header_bytes).first(HeaderSize(header.version)));
  if (FAILED(hr)) return hr;

  progress.Start(plain_length);
  hr = CryptBatches(Way::kSeal, source, target, HeaderSize(header.version), plain_length, payload_key,
                    header.nonce_prefix, progress);
  if (SUCCEEDED(hr)) hr = CheckUnchanged(source, stamp);
  if (SUCCEEDED(hr)) hr = target.Commit(mode);
  return hr;
}

HRESULT DecryptFile(std::string_view key_text, const std::string& source_path, const std::string& target_path,
                    Progress& progress, const DecryptOptions& options, FileSystem& files) {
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
  if (SUCCEEDED(hr)) hr = AtomicFile::Create(target_path, options.existing, Durability::kWhenReplacing, files, target);
  ProtectedHeader header;
  if (SUCCEEDED(hr)) hr = ReadProtectedHeader(source, header);
  MasterKeys own_master_keys;
  SecretKey payload_key;
  if (SUCCEEDED(hr))
    hr = UnlockProtectedHeader(key_text, header, options.master_keys ? *options.master_keys : own_master_keys,
                               payload_key);
  if (FAILED(hr)) return hr;

  const std::uint64_t plain_length = header.fields.plain_length;
  progress.Start(plain_length);
  hr = CryptBatches(Way::kUnseal, source, target, header.size(), plain_length, payload_key, header.fields.nonce_prefix,
                    progress, options.failure);
  if (SUCCEEDED(hr)) hr = CheckUnchanged(source, stamp);
  if (SUCCEEDED(hr)) hr = target.Commit(mode);
  return hr;
}

}  // namespace qel
