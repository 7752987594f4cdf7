// libFuzzer target: the fuzzer's sequence of (position, length) reads, past
// the end and across chunk boundaries, in order and not, on one valid file;
// each must give exactly the plain bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>

#include "fuzz/fuzz_file.h"

namespace {

using namespace qel;

constexpr std::size_t kPlainLength = 20 * kChunkSize + 123;  // enough for long, two-thread reads

const std::vector<std::uint8_t>& Plain() {
  static const std::vector<std::uint8_t> plain = [] {
    std::vector<std::uint8_t> bytes(kPlainLength);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 16));
    return bytes;
  }();
  return plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::uint8_t> file =
      qel_fuzz::BuildProtectedFile(Plain(), KdfParams{kMinLog2N, 1, 1}, kFormatVersion);
  HRESULT status = S_OK;
  const auto reader = qel_fuzz::OpenInMemory(file, status);  // a fresh reader: no window left from before
  if (!reader) std::abort();
  FuzzedDataProvider in(data, size);
  std::uint64_t next = 0;
  std::vector<std::uint8_t> buffer;
  while (in.remaining_bytes() > 0) {
    // Often the read that follows the last one, as a stream is read.
    const std::uint64_t at =
        in.ConsumeBool() ? next : in.ConsumeIntegralInRange<std::uint64_t>(0, kPlainLength + 2 * kChunkSize);
    const auto length = in.ConsumeIntegralInRange<std::uint32_t>(0, 70 * kChunkSize);
    buffer.resize(length);
    std::size_t read = 0;
    const HRESULT hr = reader->ReadAt(at, std::span(buffer.data(), length), read);
    const std::uint64_t expected = at >= kPlainLength ? 0 : std::min<std::uint64_t>(length, kPlainLength - at);
    if (hr != (expected == length ? S_OK : S_FALSE) || read != expected) std::abort();
    if (!std::equal(buffer.begin(), buffer.begin() + read, Plain().begin() + at)) std::abort();
    next = at + read;
  }
  return 0;
}
