#pragma once
// Where the plugin's elements take their key from: a file, named by the
// element's property "key-file" or else by the environment variable
// QEL_KEY_FILE; never a property holding the key itself, which would show in
// pipeline descriptions and logs.
#include <gst/gst.h>

#include <optional>
#include <string>

inline constexpr char kKeyFileVariable[] = "QEL_KEY_FILE";

// The key, or nothing once `element`'s error is posted: STREAM/DECRYPT_NOKEY
// when no key file is named, RESOURCE/OPEN_READ when it cannot be read.
// `key_file` is the property's value, empty when unset.
std::optional<std::string> ReadElementKey(GstElement* element, const std::string& key_file);
