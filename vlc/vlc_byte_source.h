#pragma once
// The protected bytes VLC reads (a local file, http://, sftp://, smb://...),
// as the component's byte source: a read seeks the stream below the filter
// only when it is not already there, so a seek over HTTP is one range
// request and reading on from there is none.
#include <vlc_common.h>
#include <vlc_stream.h>

#include <mutex>

#include "com/com_object.h"
#include "contracts/ZRCryptoTypes.h"

class VlcByteSource final : public ComObject<IByteSource> {
 public:
  explicit VlcByteSource(stream_t* source) : source_(source) {}

  HRESULT Length(std::int64_t* length) override;
  HRESULT ReadAt(std::int64_t position, std::int32_t length, std::uint8_t* buffer, std::int32_t* read) override;

 private:
  ~VlcByteSource() override = default;

  stream_t* const source_;
  std::mutex lock_;  // a VLC stream is read by one thread at a time
};
