/*
 * Turns a failed call's status into words that name the chunk and byte range where it failed, from
 * the place the filter records. The place is asked of the component itself or, when that is a pin,
 * of the pin's filter. It is used only when its recorded status is the one given.
 */
#include "client/failure_place.h"

#include "com/com_ref.h"
#include "com/status_text.h"
#include "contracts/failure_place.h"
#include "contracts/filter_interfaces.h"
#include "contracts/zr_crypto_status.h"

namespace {

// The filter's own place, also when asked through its pin.
HRESULT PlaceOf(IUnknown* component, ZRCryptoFailurePlace& place) {
  ComRef<IFailurePlace> places;
  if (FAILED(component->QueryInterface(IID_IFailurePlace, places.PutVoid()))) {
    ComRef<IPin> pin;
    ComRef<IBaseFilter> filter;
    HRESULT hr = component->QueryInterface(IID_IPin, pin.PutVoid());
    if (SUCCEEDED(hr)) hr = pin->QueryFilter(filter.Put());
    if (SUCCEEDED(hr)) hr = filter.As(places);
    if (FAILED(hr)) return hr;
  }
  return places->GetFailurePlace(&place);
}

}  // namespace

std::string DescribeFailurePlace(IUnknown* component, HRESULT status) {
  ZRCryptoFailurePlace place{};
  // Only S_OK from PlaceOf counts; another success code gives no text.
  if (!component || PlaceOf(component, place) != S_OK || place.status != status) return {};
  const std::string chunk = "chunk " + std::to_string(place.chunk);
  const std::string bytes = "bytes " + std::to_string(place.firstByte) + "\u2013" + std::to_string(place.lastByte);
  if (status == QEL_E_CORRUPT)
    return "The protected media file is damaged: " + chunk + " (" + bytes + ") failed authentication.";
  return DescribeStatus(status) + " (" + chunk + ", " + bytes + ")";
}
