#pragma once
// Where the VLC module takes a file's key from: the file QEL_KEY_FILE names
// and the stored keys, as the GStreamer elements do, then VLC's own login
// dialog, whose password field takes the key text. What went wrong is told
// in VLC's error dialog (the log when VLC runs without one). No key byte is
// ever logged.
#include <vlc_common.h>
#include <vlc_stream.h>

#include "client/protected_stream.h"

// Unlocks the loaded `opened`, read by `filter`; S_OK when a key opened it.
HRESULT UnlockForVlc(stream_t* filter, ProtectedStream& opened);

// Tells the user of a failed status of the component, in its own words.
void ShowStatusError(stream_t* filter, HRESULT status);
