#pragma once
// A class served by the test module.
#include "com/unknown.h"

inline constexpr CLSID CLSID_TestThing = "{0B5C2A7E-1D4F-4E8A-9C3B-6F2E1A0D9B84}"_guid;

struct ITestThing : IUnknown {
  static constexpr IID kIid = "{7A1E3C5B-2D4F-4B6A-8E9C-0F1D2B3A4C5D}"_guid;
  virtual int Answer() = 0;
};
