#pragma once
// Where a read of the component's loaded stream failed, beside the status
// the read returned: the chunk, and the plain bytes it holds.
#include <cstdint>

#include "com/unknown.h"

struct ZRCryptoFailurePlace {
  std::uint64_t chunk;
  std::uint64_t firstByte;
  std::uint64_t lastByte;  // inclusive
  HRESULT status;          // what the failed call returned
};

struct IFailurePlace : IUnknown {
  static constexpr IID kIid = "{06D232E6-051E-4DC7-9254-165C9B1C7F69}"_guid;

  // The place of the last failure of a read, or of SetKey at the final
  // chunk; S_FALSE, with `place` zeroed, while none has failed at a chunk.
  virtual HRESULT GetFailurePlace(ZRCryptoFailurePlace* place) = 0;
};

inline constexpr IID IID_IFailurePlace = IFailurePlace::kIid;
