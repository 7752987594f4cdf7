// libFuzzer target: a correctly authenticated file of the fuzzer's choice
// (plain bytes, work factors, header fields), then the fuzzer's edits (flip,
// cut, append, swap or repeat chunks), read whole and at the fuzzer's
// offsets through the reader the pin uses. Unchanged, it must read back
// exactly; changed, every byte it delivers must still be the plain byte.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>

#include "fuzz/fuzz_file.h"

namespace {

using namespace qel;

enum Edit { kFlip, kCut, kAppend, kSwapChunks, kRepeatChunk, kSetHeaderByte, kEditCount };

void ApplyEdit(FuzzedDataProvider& in, std::size_t header_size, std::vector<std::uint8_t>& file) {
  const auto chunk_at = [&](std::size_t i) { return SealedChunkOffset(header_size, i); };
  const std::size_t chunks = file.size() > header_size ? (file.size() - header_size) / kSealedChunkSize : 0;
  switch (in.ConsumeIntegralInRange<int>(0, kEditCount - 1)) {
    case kFlip:
      if (!file.empty())
        file[in.ConsumeIntegralInRange<std::size_t>(0, file.size() - 1)] ^=
            in.ConsumeIntegralInRange<std::uint8_t>(1, 255);
      break;
    case kCut:
      file.resize(in.ConsumeIntegralInRange<std::size_t>(0, file.size()));
      break;
    case kAppend:
      file.resize(file.size() + in.ConsumeIntegralInRange<std::size_t>(1, kSealedChunkSize + 1),
                  in.ConsumeIntegral<std::uint8_t>());
      break;
    case kSwapChunks:
      if (chunks >= 2) {
        const std::size_t a = in.ConsumeIntegralInRange<std::size_t>(0, chunks - 1);
        const std::size_t b = in.ConsumeIntegralInRange<std::size_t>(0, chunks - 1);
        std::swap_ranges(file.begin() + chunk_at(a), file.begin() + chunk_at(a) + kSealedChunkSize,
                         file.begin() + chunk_at(b));
      }
      break;
    case kRepeatChunk:
      if (chunks >= 2) {
        const std::size_t a = in.ConsumeIntegralInRange<std::size_t>(0, chunks - 2);
        std::copy_n(file.begin() + chunk_at(a), kSealedChunkSize, file.begin() + chunk_at(a + 1));
      }
      break;
    case kSetHeaderByte:  // any field after the magic: work factors, length, salt, wrapped key, MAC
      if (file.size() >= header_size)
        file[in.ConsumeIntegralInRange<std::size_t>(8, header_size - 1)] = in.ConsumeIntegral<std::uint8_t>();
      break;
  }
}

// Every byte delivered must be the plain byte at its place.
void ReadAndCompare(DecryptingReader& file, const std::vector<std::uint8_t>& plain, std::uint64_t at,
                    std::uint32_t length, bool must_succeed) {
  std::vector<std::uint8_t> buffer(length);
  std::size_t read = 0;
  const HRESULT hr = file.ReadAt(at, std::span(buffer.data(), length), read);
  if (must_succeed && FAILED(hr)) std::abort();
  if (FAILED(hr)) {
    if (read != 0) std::abort();
    return;
  }
  const std::uint64_t expected = at >= plain.size() ? 0 : std::min<std::uint64_t>(length, plain.size() - at);
  if (read != expected) std::abort();
  // Only a read that delivered something has a place in `plain` to compare.
  if (read > 0 && !std::equal(buffer.begin(), buffer.begin() + read, plain.begin() + static_cast<std::ptrdiff_t>(at)))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Cheap work factors, some outside what a reader accepts.
  const KdfParams kdf{in.ConsumeIntegralInRange<std::uint8_t>(8, 11), in.ConsumeIntegralInRange<std::uint8_t>(0, 2),
                      in.ConsumeIntegralInRange<std::uint8_t>(0, 1)};
  // The plain bytes repeat a short seed of the fuzzer's, so that a file of
  // several chunks still leaves input for the edits and the reads.
  const std::size_t length = in.ConsumeIntegralInRange<std::size_t>(0, 4 * kChunkSize + 3);
  const std::vector<std::uint8_t> seed = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(1, 64));
  std::vector<std::uint8_t> plain(length, 0x61);
  for (std::size_t i = 0; i < length && !seed.empty(); ++i) {
    plain[i] = static_cast<std::uint8_t>(seed[i % seed.size()] + i / seed.size());
  }
  const auto version = in.ConsumeIntegralInRange<std::uint8_t>(kFormatVersion1, kFormatVersion3);
  std::vector<std::uint8_t> file;
  if (KdfParamsSupported(kdf)) {
    file = qel_fuzz::BuildProtectedFile(plain, kdf, version);
  } else {
    Header header;
    header.version = version;
    header.kdf = kdf;
    header.plain_length = length;
    const HeaderBytes bytes = SerializeHeader(header);
    file.assign(bytes.begin(), bytes.begin() + static_cast<long>(HeaderSize(header)));
  }
  // A header refused as built is all the file holds.
  Header parsed;
  const std::size_t header_size = SUCCEEDED(ParseHeader(file, parsed)) ? HeaderSize(parsed) : file.size();
  const std::vector<std::uint8_t> original = file;
  for (int edits = in.ConsumeIntegralInRange<int>(0, 3); edits > 0; --edits) ApplyEdit(in, header_size, file);
  const bool unchanged = file == original && KdfParamsSupported(kdf);

  HRESULT status = S_OK;
  const auto reader = qel_fuzz::OpenInMemory(file, status);
  if (unchanged && !reader) std::abort();
  if (!reader) return 0;
  ReadAndCompare(*reader, plain, 0, static_cast<std::uint32_t>(length + 10), unchanged);
  while (in.remaining_bytes() > 0) {
    const auto at = in.ConsumeIntegralInRange<std::uint64_t>(0, length + kChunkSize);
    const auto n = in.ConsumeIntegralInRange<std::uint32_t>(0, 3 * kChunkSize);
    ReadAndCompare(*reader, plain, at, n, unchanged);
  }
  return 0;
}
