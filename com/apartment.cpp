/*
 * Counts, per thread, CoInitialize entries not yet matched by CoUninitialize; activation needs a
 * nonzero count.
 */
#include "com/apartment.h"

namespace {
thread_local int apartment_entries = 0;
}

HRESULT CoInitialize(void* reserved) {
  if (reserved) return E_INVALIDARG;
  return apartment_entries++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (apartment_entries > 0) --apartment_entries;
}

bool IsApartmentEntered() { return apartment_entries > 0; }
