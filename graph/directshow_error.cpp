/*
 * Turns a negative status into an EDirectShowException whose message joins the status text and its
 * hexadecimal code.
 */
#include "graph/directshow_error.h"

#include <cstdio>

#include "graph/error_text.h"

HRESULT DSCheck(HRESULT hr) {
  if (hr >= 0) return hr;
  char text[256] = {};
  AMGetErrorTextA(hr, text, 255);
  char code[24];
  std::snprintf(code, sizeof code, " ($%X).", static_cast<unsigned>(hr));
  throw EDirectShowException(std::string(text) + code, hr);
}
