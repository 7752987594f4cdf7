#pragma once
// Texts for the statuses of the filter-graph layer, the runtime and the
// Protected-media component.
#include <cstdint>
#include <string>

#include "com/hresult.h"

// Writes the text, cut to fit and NUL-terminated, into `buffer`; gives the
// number of characters written, without the NUL.
std::uint32_t AMGetErrorTextA(HRESULT hr, char* buffer, std::uint32_t maxLength);

// The same text as a string.
std::string ErrorText(HRESULT hr);
