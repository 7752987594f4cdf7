#pragma once
// A failed read's status in words with the place the component gives beside
// it: "The protected media file is damaged: chunk 50 (bytes
// 3276800–3342335) failed authentication."
#include <string>

#include "com/unknown.h"

// Empty when `component` (the filter, or its pin) names no place for
// `status`, the status of the call that failed.
std::string DescribeFailurePlace(IUnknown* component, HRESULT status);
