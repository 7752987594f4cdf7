#pragma once
// Where the plugin's elements take their key from, in this order: the
// identities the user stored (qel keygen), at no key derivation, the file
// the element's property "key-file" names, the one the environment
// variable QEL_KEY_FILE names, then each key the user stored (qel key add).
// Never a property holding the key itself, which would show in pipeline
// descriptions and logs.
#include <gst/gst.h>

#include <functional>
#include <string>
#include <string_view>

#include "client/known_keys.h"
#include "com/hresult.h"

// The property "key-file" both elements have.
GParamSpec* KeyFileProperty();

// Calls `unlock` with the identities, then each key in turn, until one opens
// the stream (S_OK), or one fails otherwise than as a wrong key, whose status
// it gives. Posts
// the element's error itself, and sets `posted`, for what is about keys:
// RESOURCE/OPEN_READ for a named key file that cannot be read,
// STREAM/DECRYPT when a named key was tried and all were wrong (or the
// header is damaged), STREAM/DECRYPT_NOKEY when there is no key at all or
// only stored keys were tried and none opens the stream. `key_file` is the property's value, empty when unset.
HRESULT UnlockWithElementKeys(GstElement* element, const std::string& key_file, const KnownKeyUnlocks& unlock,
                              bool& posted);
