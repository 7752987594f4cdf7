#pragma once
// Reading a protected file's header and checking a key against it.
#include <memory>
#include <string_view>

#include "component/key_schedule.h"
#include "component/random_access_source.h"

namespace qel {

struct ProtectedHeader {
  HeaderBytes bytes{};
  Header fields;
  std::uint64_t file_length = 0;
};

// Reads and parses the header at the start of `file`.
HRESULT ReadProtectedHeader(const RandomAccessSource& file, ProtectedHeader& header);

// Derives the file's keys from `key_text`; a MAC mismatch is a wrong key.
// Then the authenticated plain length must fit the file's length.
HRESULT UnlockProtectedHeader(std::string_view key_text, const ProtectedHeader& header,
                              std::unique_ptr<FileKeys>& keys);

}  // namespace qel
