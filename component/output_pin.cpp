/*
 * Serves the loaded file's decrypted bytes through the pin's reader interface, with every
 * reference count forwarded to the owning filter. Each call fetches the filter's current file, so
 * calls report not-loaded or no-key until a file is ready, and reads go straight to the file's
 * ReadAt.
 */
#include "component/output_pin.h"

#include "component/crypto_source.h"
#include "contracts/zr_crypto_status.h"

namespace qel {

HRESULT OutputPin::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_IPin)
    *out = static_cast<IPin*>(this);
  else if (iid == IID_IByteStreamReader)
    *out = static_cast<IByteStreamReader*>(this);
  else
    return E_NOINTERFACE;
  // The reference is taken on the filter, since the pin has no count of its own.
  AddRef();
  return S_OK;
}

std::uint32_t OutputPin::AddRef() { return filter_.AddRef(); }
std::uint32_t OutputPin::Release() { return filter_.Release(); }

HRESULT OutputPin::QueryFilter(IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = &filter_;
  filter_.AddRef();
  return S_OK;
}

HRESULT OutputPin::Length(std::int64_t* total, std::int64_t* available) {
  if (!total || !available) return E_POINTER;
  const auto file = filter_.LoadedFile();
  if (!file) return QEL_E_NOT_LOADED;
  // Length is refused until the file is unlocked; the whole plain length is reported as available.
  if (!file->unlocked()) return QEL_E_NO_KEY;
  *total = *available = static_cast<std::int64_t>(file->Length());
  return S_OK;
}

HRESULT OutputPin::SyncRead(std::int64_t position, std::int32_t length, std::uint8_t* buffer, std::int32_t* read) {
  if (!buffer || !read) return E_POINTER;
  *read = 0;
  if (position < 0 || length < 0) return E_INVALIDARG;
  const auto file = filter_.LoadedFile();
  if (!file) return QEL_E_NOT_LOADED;
  std::size_t got = 0;
  const HRESULT hr =
      file->ReadAt(static_cast<std::uint64_t>(position), std::span(buffer, static_cast<std::size_t>(length)), got);
  *read = static_cast<std::int32_t>(got);
  return hr;
}

}  // namespace qel
