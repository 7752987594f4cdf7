#include "component/protected_header.h"

#include <algorithm>

#include "component/key_schedule.h"
#include "contracts/zr_crypto_status.h"

namespace qel {
namespace {

bool PayloadKeyOfVersion1(const SecretKey& master, const HeaderBytes& header, SecretKey& payload_key, bool& matches) {
  SecretKey header_key;
  if (!DeriveSubkey(master, kHeaderKeyLabel, header_key)) return false;
  matches = HeaderMacMatches(header_key, header);
  return !matches || DeriveSubkey(master, kPayloadKeyLabel, payload_key);
}

bool PayloadKeyOfVersion2(const SecretKey& master, const HeaderBytes& header, SecretKey& payload_key, bool& matches) {
  SecretKey wrap_key, file_key;
  if (!DeriveSubkey(master, kWrapKeyLabel, wrap_key)) return false;
  matches = UnwrapFileKey(wrap_key, header, file_key);
  return !matches || DeriveSubkey(file_key, kFilePayloadKeyLabel, payload_key);
}

}  // namespace

HRESULT ReadProtectedHeader(const RandomAccessSource& file, ProtectedHeader& header) {
  HRESULT hr = file.Length(header.file_length);
  if (FAILED(hr)) return hr;
  std::size_t read = 0;
  hr = file.ReadAt(0, header.bytes, read);
  if (FAILED(hr)) return hr;
  hr = ParseHeader(std::span(header.bytes).first(read), header.fields);
  // A file too short for the magic is not protected, unless it starts as one.
  if (hr == QEL_E_NOT_PROTECTED && read > 0 && read < kMagic.size() &&
      std::equal(header.bytes.begin(), header.bytes.begin() + read, kMagic.begin())) {
    return QEL_E_TRUNCATED;
  }
  return hr;
}

HRESULT UnlockProtectedHeader(std::string_view key_text, const ProtectedHeader& header, MasterKeys& master_keys,
                              SecretKey& payload_key) {
  const auto master = master_keys.ForReading(key_text, header.fields.salt, header.fields.kdf);
  if (!master) return QEL_E_CRYPTO;
  bool matches = false;
  const bool derived = header.fields.version == kFormatVersion1
                           ? PayloadKeyOfVersion1(*master, header.bytes, payload_key, matches)
                           : PayloadKeyOfVersion2(*master, header.bytes, payload_key, matches);
  if (!derived) return QEL_E_CRYPTO;
  if (!matches) return QEL_E_WRONG_KEY;
  const std::uint64_t expected = ProtectedFileLength(header.size(), header.fields.plain_length);
  if (header.file_length < expected) return QEL_E_TRUNCATED;
  if (header.file_length > expected) return QEL_E_TRAILING_DATA;
  return S_OK;
}

}  // namespace qel
