#include "component/file_rekeyer.h"

#include <sys/stat.h>

#include <algorithm>

#include "component/atomic_file.h"
#include "component/protected_header.h"
#include "contracts/zr_crypto_status.h"

namespace qel {
namespace {

// The new header, from the file key that `old_key_text` (or an identity)
// unwraps from the old one.
HRESULT NewHeader(std::string_view old_key_text, std::string_view new_key_text, const ProtectedHeader& old,
                  const RekeyOptions& options, Header& out) {
  SecretKey file_key;
  const HRESULT hr = UnlockFileKey(old_key_text, old, *options.opening, file_key);
  if (FAILED(hr)) return hr;
  return RekeyHeader({old.fields, file_key, old_key_text}, new_key_text, options.plan, options.kdf, *options.writing,
                     out);
}

// The permission bits the new file keeps, and the block size of the file
// system, which a reflink's offsets must be multiples of.
HRESULT ModeAndBlock(const PosixFile& file, FileSystem& files, mode_t& mode, std::uint64_t& block) {
  struct stat st {};
  if (const int err = files.Stat(file.fd(), st)) return HResultFromErrno(err);
  mode = st.st_mode & 0777;
  block = st.st_blksize > 0 ? static_cast<std::uint64_t>(st.st_blksize) : 4096;
  return S_OK;
}

// The new header, then the old file's payload bytes, copied in the kernel.
// The bytes up to the old file's first block boundary go apart, so that the
// rest, block-aligned in both files when the header keeps its length, is
// shared with the old file where the file system can (XFS, Btrfs) rather
// than copied.
HRESULT WriteRekeyed(const PosixFile& source, const ProtectedHeader& old, const Header& header, std::uint64_t block,
                     AtomicFile& target) {
  const HeaderBytes bytes = SerializeHeader(header);
  const std::uint64_t new_size = HeaderSize(header);
  HRESULT hr = target.WriteAt(0, std::span(bytes).first(new_size));
  const std::uint64_t head = std::min<std::uint64_t>(std::max<std::uint64_t>(block, old.size()), old.file_length);
  if (SUCCEEDED(hr)) hr = target.CopyFrom(source.fd(), old.size(), new_size, head - old.size());
  if (SUCCEEDED(hr)) hr = target.CopyFrom(source.fd(), head, head - old.size() + new_size, old.file_length - head);
  return hr;
}

HRESULT Report(HRESULT hr, bool at_target, FailedSide* failed_side) {
  if (FAILED(hr) && failed_side) *failed_side = at_target ? FailedSide::kTarget : FailedSide::kSource;
  return hr;
}

}  // namespace

HRESULT RekeyFile(std::string_view old_key_text, std::string_view new_key_text, const std::string& path,
                  const RekeyOptions& options, FileSystem& files) {
  const auto cancelled = [&] { return options.cancelled && options.cancelled->load(); };
  PosixFile source;
  HRESULT hr = cancelled() ? E_ABORT : PosixFile::OpenForReading(path, files, source);
  FileStamp before;
  if (SUCCEEDED(hr)) hr = source.Stamp(before);
  mode_t mode = 0;
  std::uint64_t block = 0;
  if (SUCCEEDED(hr)) hr = ModeAndBlock(source, files, mode, block);
  ProtectedHeader old;
  if (SUCCEEDED(hr)) hr = ReadProtectedHeader(source, old);
  if (SUCCEEDED(hr) && old.fields.version == kFormatVersion1) hr = QEL_E_REKEY_VERSION1;
  Header header;
  if (SUCCEEDED(hr)) hr = NewHeader(old_key_text, new_key_text, old, options, header);
  if (FAILED(hr)) return Report(hr, false, options.failed_side);

  // Always flushed: it replaces the only copy.
  AtomicFile target;
  hr = AtomicFile::Create(path, Existing::kReplace, Durability::kAlways, files, target);
  if (SUCCEEDED(hr)) hr = WriteRekeyed(source, old, header, block, target);
  FileStamp after;
  if (SUCCEEDED(hr)) hr = source.Stamp(after);
  // A file written to meanwhile would lose that write under the rename.
  if (SUCCEEDED(hr) && after != before) return Report(QEL_E_SOURCE_CHANGED, false, options.failed_side);
  if (SUCCEEDED(hr) && cancelled()) hr = E_ABORT;
  if (SUCCEEDED(hr)) hr = target.Commit(mode);
  return Report(hr, hr != E_ABORT, options.failed_side);
}

}  // namespace qel
