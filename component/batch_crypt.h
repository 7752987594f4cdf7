#pragma once
// The body of a file call: every chunk of the stream sealed or unsealed, in
// batches shared by two threads. Each thread takes the next batch, reads it
// from its place in the source, transforms it and writes it to its place in
// the target, so that both cores work and no batch is handed between
// threads. Memory stays constant: one batch per thread.
#include <cstdint>

#include "component/atomic_file.h"
#include "component/chunk_failure.h"
#include "component/progress.h"
#include "component/qel_format.h"
#include "component/random_access_source.h"
#include "component/secret.h"

namespace qel {

enum class Way { kSeal, kUnseal };

// Reads the stream of `plain_length` bytes from `source` (plain media, or
// the chunks after a protected header of `header_size` bytes) and writes
// the other form to `target` (after its header, or plain). The source must
// end exactly where the stream does. Where the target asks for it, batches
// are written in their order. `failed_at_target` tells whether a failure
// was in writing the target; a chunk the cipher refuses is kept in
// `failure`, when given.
HRESULT CryptBatches(Way way, const RandomAccessSource& source, AtomicFile& target, std::size_t header_size,
                     std::uint64_t plain_length, const SecretKey& payload_key, const NoncePrefix& prefix,
                     Progress& progress, bool& failed_at_target, ChunkFailure* failure = nullptr);

}  // namespace qel
