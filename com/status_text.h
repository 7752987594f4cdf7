#pragma once
// One table of status texts for the whole process: each layer adds its own
// statuses once, and every message, exception and error text reads it.
#include <span>
#include <string>

#include "com/hresult.h"

struct StatusTextEntry {
  HRESULT code;
  const char* text;
};

// Adds a layer's statuses; a code already known keeps its first text. Gives
// true, so a layer can register from the initialiser of a constant.
bool RegisterStatusTexts(std::span<const StatusTextEntry> table);

// The registered text, or "Unknown error 0xXXXXXXXX." for a code no layer
// registered.
std::string DescribeStatus(HRESULT hr);
