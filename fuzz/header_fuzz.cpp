// libFuzzer target: any bytes as a protected file's header and chunks. The
// header parser and the chunk opener must refuse or accept, never misbehave.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "component/chunk_cipher.h"
#include "component/qel_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel;
  Header header;
  if (FAILED(ParseHeader(std::span(data, size), header))) return 0;
  const std::size_t header_size = HeaderSize(header);
  const std::uint64_t chunks = ChunkCount(header.plain_length);
  if (ProtectedFileLength(header_size, header.plain_length) != size) return 0;

  static const SecretKey key;  // a fixed key: only the opener's handling of bytes is under test
  ChunkCipher cipher(key, header.nonce_prefix);
  std::vector<std::uint8_t> plain(kChunkSize);
  for (std::uint64_t i = 0; i < chunks; ++i) {
    const std::uint32_t length = ChunkPlainLength(header.plain_length, i);
    const std::uint8_t* sealed = data + SealedChunkOffset(header_size, i);
    if (!cipher.Unseal(static_cast<std::uint32_t>(i), i + 1 == chunks, sealed, length, plain.data())) return 0;
  }
  return 0;
}
