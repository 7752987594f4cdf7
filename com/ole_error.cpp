/*
 * Passes any success, S_FALSE included, through; throws failures with their registered text.
 */
#include "com/ole_error.h"

#include "com/status_text.h"

HRESULT OleCheck(HRESULT hr) {
  if (SUCCEEDED(hr)) return hr;
  throw EOleError(hr, DescribeStatus(hr));
}
