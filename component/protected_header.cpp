#include "component/protected_header.h"

#include <algorithm>

#include "contracts/zr_crypto_status.h"

namespace qel {

HRESULT ReadProtectedHeader(const RandomAccessSource& file, ProtectedHeader& header) {
  HRESULT hr = file.Length(header.file_length);
  if (FAILED(hr)) return hr;
  std::size_t read = 0;
  hr = file.ReadAt(0, header.bytes, read);
  if (FAILED(hr)) return hr;
  if (read < kHeaderSize) {
    const std::size_t compared = std::min(read, kMagic.size());
    const bool looks_protected =
        read > 0 && std::equal(kMagic.begin(), kMagic.begin() + compared, header.bytes.begin());
    return looks_protected ? QEL_E_TRUNCATED : QEL_E_NOT_PROTECTED;
  }
  return ParseHeader(header.bytes, header.fields);
}

HRESULT UnlockProtectedHeader(std::string_view key_text, const ProtectedHeader& header,
                              std::unique_ptr<FileKeys>& keys) {
  auto derived = DeriveFileKeys(key_text, header.fields.salt, header.fields.kdf);
  if (!derived) return QEL_E_CRYPTO;
  if (!HeaderMacMatches(derived->header_key, header.bytes)) return QEL_E_WRONG_KEY;
  const std::uint64_t expected = ProtectedFileLength(header.fields.plain_length);
  if (header.file_length < expected) return QEL_E_TRUNCATED;
  if (header.file_length > expected) return QEL_E_TRAILING_DATA;
  keys = std::move(derived);
  return S_OK;
}

}  // namespace qel
