/*
 * Filter-graph statuses the program reports, with the platform's values, and one status of its own
 * for a stream that fails while it plays, each given a text for display.
 */
#pragma once
// Statuses of the filter-graph layer, with the platform's values.
#include "com/hresult.h"
#include "com/status_text.h"

inline constexpr HRESULT VFW_S_PARTIAL_RENDER = MakeStatus(0x00040242);
inline constexpr HRESULT VFW_E_NOT_FOUND = MakeStatus(0x80040216);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = MakeStatus(0x80040218);
inline constexpr HRESULT VFW_E_WRONG_STATE = MakeStatus(0x80040227);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = MakeStatus(0x8004025F);
inline constexpr HRESULT VFW_E_DUPLICATE_NAME = MakeStatus(0x8004027A);
inline constexpr HRESULT VFW_E_TIMEOUT = MakeStatus(0x8004022E);
// Ours, beside the component's: a stream failed while it played.
inline constexpr HRESULT QEL_E_STREAM_FAILED = MakeStatus(0x8004A101);

// Holds one text for each of the eight statuses declared above; the entries follow no numeric
// order, with VFW_E_TIMEOUT last.
inline constexpr StatusTextEntry kGraphStatusTexts[] = {
    {VFW_S_PARTIAL_RENDER, "Some of the streams in this movie are in an unsupported format."},
    {VFW_E_NOT_FOUND, "An object or name was not found."},
    {VFW_E_CANNOT_RENDER, "No combination of filters could be found to render the stream."},
    {VFW_E_WRONG_STATE, "The operation could not be performed because the filter is in the wrong state."},
    {VFW_E_NOT_IN_GRAPH, "Cannot perform the requested function on an object that is not in the filter graph."},
    {VFW_E_DUPLICATE_NAME, "Failed to add a filter with a duplicate name."},
    {QEL_E_STREAM_FAILED, "The stream could not be decoded or presented."},
    {VFW_E_TIMEOUT, "A timeout has expired."},
};
