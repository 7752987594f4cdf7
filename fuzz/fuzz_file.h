#pragma once
// Protected files built in memory for the fuzz targets, correctly
// authenticated with a fixed key, and opened through the reader the pin uses.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "component/decrypting_reader.h"
#include "component/qel_format.h"

namespace qel_fuzz {

inline constexpr char kKey[] = "fuzz key";

// A header of `version`, then each chunk sealed; `kdf` must be supported.
std::vector<std::uint8_t> BuildProtectedFile(const std::vector<std::uint8_t>& plain, const qel::KdfParams& kdf,
                                             std::uint8_t version);

// Opens `bytes` from memory; null when refused,
// with the status in `status`. Aborts if a file whose key was refused
// still reads.
std::unique_ptr<qel::DecryptingReader> OpenInMemory(const std::vector<std::uint8_t>& bytes, HRESULT& status);

}  // namespace qel_fuzz
