#pragma once
// The filter-graph layer's way to ask for a status's text.
#include <cstdint>

#include "com/hresult.h"

// Writes the registered text, cut to fit and NUL-terminated, into `buffer`;
// gives the number of characters written, without the NUL.
std::uint32_t AMGetErrorTextA(HRESULT hr, char* buffer, std::uint32_t maxLength);
