#pragma once
// Per-thread apartments. Objects are free-threaded inside; the apartment
// only records that a thread has entered the runtime.
#include "com/hresult.h"

// S_OK on the first entry of this thread, S_FALSE on a nested one.
HRESULT CoInitialize(void* reserved = nullptr);
// Leaves one entry of this thread; nothing when it has none.
void CoUninitialize();
// Whether this thread has entered an apartment.
bool IsApartmentEntered();
