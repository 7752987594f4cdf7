#pragma once
// Statuses of the filter-graph layer, with the platform's values.
#include "com/hresult.h"

inline constexpr HRESULT VFW_S_PARTIAL_RENDER = MakeStatus(0x00040242);
inline constexpr HRESULT VFW_E_NOT_FOUND = MakeStatus(0x80040216);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = MakeStatus(0x80040218);
inline constexpr HRESULT VFW_E_WRONG_STATE = MakeStatus(0x80040227);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = MakeStatus(0x8004025F);
inline constexpr HRESULT VFW_E_DUPLICATE_NAME = MakeStatus(0x8004027A);
inline constexpr HRESULT VFW_E_TIMEOUT = MakeStatus(0x8004022E);
// Our own: a stream failed while it played.
inline constexpr HRESULT VFW_E_STREAM_FAILED = MakeStatus(0x8004A101);
