#include "component/file_crypter.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "component/atomic_file.h"
#include "component/batch_crypt.h"
#include "component/key_schedule.h"
#include "component/process_umask.h"
#include "component/protected_header.h"
#include "component/stanza_keys.h"
#include "contracts/zr_crypto_status.h"

namespace qel {
namespace {

// Refuses an empty target and a target that is the source itself.
HRESULT CheckTarget(const PosixFile& source, const std::string& target, FileSystem& files) {
  if (target.empty()) return QEL_E_NO_TARGET;
  struct stat source_st {
  }, target_st{};
  if (files.Stat(source.fd(), source_st) == 0 && files.StatAt(AT_FDCWD, target.c_str(), true, target_st) == 0 &&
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

// A version 2 header, with the job's salt and the file's own random key
// wrapped in it, and the payload key that file key gives.
HRESULT MakeHeaderV2(std::string_view key_text, const SecretKey& file_key, const EncryptOptions& options,
                     MasterKeys& master_keys, Header& header, HeaderBytes& bytes) {
  const auto master = JobMasterKey(key_text, options, master_keys, header);
  SecretKey wrap_key;
  if (!master || !FixedOrRandom(options.wrap_nonce, header.wrap_nonce) ||
      !DeriveSubkey(*master, kWrapKeyLabel, wrap_key)) {
    return QEL_E_CRYPTO;
  }
  bytes = SerializeHeader(header);
  if (!WrapFileKey(wrap_key, bytes, file_key, header.wrapped_key)) return QEL_E_CRYPTO;
  bytes = SerializeHeader(header);
  return S_OK;
}

HRESULT AddKeyTextStanza(std::string_view key_text, const SecretKey& file_key, const EncryptOptions& options,
                         MasterKeys& master_keys, Header& header) {
  Stanza stanza;
  stanza.kind = StanzaKind::kKeyText;
  stanza.kdf = header.kdf;
  const auto master = JobMasterKey(key_text, options, master_keys, header);
  if (!master || !FixedOrRandom(options.wrap_nonce, stanza.wrap_nonce)) return QEL_E_CRYPTO;
  stanza.salt = header.salt;
  if (!WrapForKeyText(*master, file_key, stanza)) return QEL_E_CRYPTO;
  header.stanzas.push_back(stanza);
  return S_OK;
}

HRESULT AddRecipientStanza(const X25519Key& recipient, const SecretKey* fixed_ephemeral, const SecretKey& file_key,
                           Header& header) {
  Stanza stanza;
  stanza.kind = StanzaKind::kX25519;
  stanza.recipient = recipient;
  SecretKey ephemeral;
  if (!FixedOrRandom(fixed_ephemeral ? &fixed_ephemeral->bytes : nullptr, ephemeral.bytes)) return QEL_E_CRYPTO;
  // A recipient text that is no X25519 point fails here.
  if (!WrapForRecipient(ephemeral, file_key, stanza)) return E_INVALIDARG;
  header.stanzas.push_back(stanza);
  return S_OK;
}

// A version 3 header: a stanza for the key text unless the options say
// none, one for each recipient, and the MAC over them under the file key.
HRESULT MakeHeaderV3(std::string_view key_text, const SecretKey& file_key, const EncryptOptions& options,
                     MasterKeys& master_keys, Header& header, HeaderBytes& bytes) {
  header.version = kFormatVersion3;
  const std::size_t stanzas = options.recipients.size() + (options.no_key_text ? 0 : 1);
  if (stanzas == 0 || stanzas > kMaxStanzas) return E_INVALIDARG;
  HRESULT hr = options.no_key_text ? S_OK : AddKeyTextStanza(key_text, file_key, options, master_keys, header);
  for (std::size_t i = 0; SUCCEEDED(hr) && i < options.recipients.size(); ++i) {
    const SecretKey* ephemeral = i < options.ephemerals.size() ? options.ephemerals[i] : nullptr;
    hr = AddRecipientStanza(options.recipients[i], ephemeral, file_key, header);
  }
  if (SUCCEEDED(hr) && !ComputeHeaderMacV3(file_key, header, header.mac)) hr = QEL_E_CRYPTO;
  if (SUCCEEDED(hr)) bytes = SerializeHeader(header);
  return hr;
}

// A new file's header, with the file's own random key wrapped in it, and the
// payload key that file key gives.
HRESULT MakeHeader(std::string_view key_text, std::uint64_t plain_length, const EncryptOptions& options,
                   MasterKeys& master_keys, Header& header, HeaderBytes& bytes, SecretKey& payload_key) {
  header.kdf = options.kdf;
  header.plain_length = plain_length;
  SecretKey file_key;
  if (!FixedOrRandom(options.nonce_prefix, header.nonce_prefix) ||
      !FixedOrRandom(options.file_key ? &options.file_key->bytes : nullptr, file_key.bytes)) {
    return QEL_E_CRYPTO;
  }
  const bool for_recipients = !options.recipients.empty() || options.no_key_text;
  const HRESULT hr = for_recipients ? MakeHeaderV3(key_text, file_key, options, master_keys, header, bytes)
                                    : MakeHeaderV2(key_text, file_key, options, master_keys, header, bytes);
  if (FAILED(hr)) return hr;
  return DeriveSubkey(file_key, kFilePayloadKeyLabel, payload_key) ? S_OK : QEL_E_CRYPTO;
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

// A target step's status, noting whether it failed.
HRESULT AtTarget(HRESULT hr, bool& at_target) {
  at_target = FAILED(hr);
  return hr;
}

HRESULT Report(HRESULT hr, bool at_target, FailedSide* failed_side) {
  if (FAILED(hr) && failed_side) *failed_side = at_target ? FailedSide::kTarget : FailedSide::kSource;
  return hr;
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
  bool at_target = false;
  if (SUCCEEDED(hr))
    hr = AtTarget(AtomicFile::Create(target_path, options.existing, Durability::kAlways, files, target), at_target);
  MasterKeys own_master_keys;
  Header header;
  HeaderBytes header_bytes{};
  SecretKey payload_key;
  if (SUCCEEDED(hr))
    hr = MakeHeader(key_text, plain_length, options, options.master_keys ? *options.master_keys : own_master_keys,
                    header, header_bytes, payload_key);
  if (SUCCEEDED(hr)) hr = AtTarget(target.WriteAt(0, std::span(header_bytes).first(HeaderSize(header))), at_target);
  if (FAILED(hr)) return Report(hr, at_target, options.failed_side);

  progress.Start(plain_length);
  hr = CryptBatches(Way::kSeal, source, target, HeaderSize(header), plain_length, payload_key, header.nonce_prefix,
                    progress, at_target);
  if (SUCCEEDED(hr)) hr = CheckUnchanged(source, stamp);
  if (SUCCEEDED(hr)) hr = AtTarget(target.Commit(mode), at_target);
  return Report(hr, at_target, options.failed_side);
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
  bool at_target = false;
  if (SUCCEEDED(hr))
    hr = AtTarget(AtomicFile::Create(target_path, options.existing, Durability::kWhenReplacing, files, target),
                  at_target);
  ProtectedHeader header;
  if (SUCCEEDED(hr)) hr = ReadProtectedHeader(source, header);
  MasterKeys own_master_keys;
  SecretKey payload_key;
  if (SUCCEEDED(hr))
    hr = UnlockProtectedHeader(key_text, header, options.master_keys ? *options.master_keys : own_master_keys,
                               payload_key);
  if (FAILED(hr)) return Report(hr, at_target, options.failed_side);

  const std::uint64_t plain_length = header.fields.plain_length;
  progress.Start(plain_length);
  hr = CryptBatches(Way::kUnseal, source, target, header.size(), plain_length, payload_key, header.fields.nonce_prefix,
                    progress, at_target, options.failure);
  if (SUCCEEDED(hr)) hr = CheckUnchanged(source, stamp);
  if (SUCCEEDED(hr)) hr = AtTarget(target.Commit(mode), at_target);
  return Report(hr, at_target, options.failed_side);
}

}  // namespace qel
