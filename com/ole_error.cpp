#include "com/ole_error.h"

HRESULT OleCheck(HRESULT hr) {
  if (SUCCEEDED(hr)) return hr;
  std::string text = SystemStatusText(hr);
  if (text.empty()) text = "Error 0x" + StatusHex(hr) + ".";
  throw EOleError(hr, text);
}
