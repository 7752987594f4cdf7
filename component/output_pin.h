#pragma once
// The source filter's output pin "Out": the decrypted stream of the loaded
// file, read at any offset from any thread.
#include "contracts/filter_interfaces.h"

namespace qel {

class ZRCryptoSource;

// It lives inside the filter and shares its reference count, so a pin keeps
// its filter alive.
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

}  // namespace qel
