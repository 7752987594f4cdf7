#pragma once
// The protected bytes upstream of a sink pad in pull mode, as the
// component's byte source: each read is a pull of that range.
#include <gst/gst.h>

#include "com/com_object.h"
#include "contracts/ZRCryptoTypes.h"

// The length in bytes of what lies upstream of `sink_pad`.
HRESULT UpstreamLength(GstPad* sink_pad, std::int64_t* length);
// Whether what lies upstream of `sink_pad` takes byte seeks (a server that
// takes range requests).
bool UpstreamSeeks(GstPad* sink_pad);

class PadByteSource final : public ComObject<IByteSource> {
 public:
  explicit PadByteSource(GstPad* sink_pad);

  HRESULT Length(std::int64_t* length) override;
  HRESULT ReadAt(std::int64_t position, std::int32_t length, std::uint8_t* buffer, std::int32_t* read) override;

 private:
  ~PadByteSource() override;

  GstPad* const pad_;
};
