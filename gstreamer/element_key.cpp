#include "gstreamer/element_key.h"

#include <cerrno>
#include <cstdlib>

#include "client/key_file.h"

std::optional<std::string> ReadElementKey(GstElement* element, const std::string& key_file) {
  std::string path = key_file;
  if (path.empty()) {
    if (const char* from_environment = std::getenv(kKeyFileVariable)) path = from_environment;
  }
  if (path.empty()) {
    GST_ELEMENT_ERROR(element, STREAM, DECRYPT_NOKEY,
                      ("No key file: set the property key-file or %s.", kKeyFileVariable), (nullptr));
    return std::nullopt;
  }
  int error = 0;
  std::optional<std::string> key = ReadKeyFile(path, error);
  if (!key) {
    GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ, ("Could not read a key from the key file \"%s\".", path.c_str()),
                      ("%s", error == EFBIG ? "the file is larger than 64 KiB"
                             : error        ? g_strerror(error)
                                            : "the file is empty"));
  }
  return key;
}
