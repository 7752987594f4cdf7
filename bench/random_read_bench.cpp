// Random 64 KiB reads of a protected file's plain bytes, through a mounted
// view (a plain file's pread) or through the component's reader itself:
//   random_read_bench file PLAIN_PATH COUNT SEED
//   random_read_bench component FILE.qel KEY_FILE COUNT SEED
// Prints the median time of one read in microseconds. Both forms read the
// same offsets for the same seed and length.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "client/component_statuses.h"
#include "client/key_file.h"
#include "client/protected_stream.h"
#include "com/apartment.h"

namespace {

// Every read must return exactly this many bytes, or the run stops as a failure.
constexpr std::int32_t kReadSize = 64 * 1024;

using ReadAt = std::function<bool(std::int64_t offset, std::uint8_t* buffer)>;

// Times each read on its own with the steady clock and returns the median in microseconds; the
// offsets come only from seed and length, so both forms read the same places.
double MedianMicroseconds(std::int64_t length, int count, unsigned seed, const ReadAt& read_at) {
  std::mt19937_64 random(seed);
  std::vector<std::uint8_t> buffer(kReadSize);
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    // Offsets fall in 0 to length minus kReadSize minus 1: for a 1 MiB length, up to 983039, so
    // each read ends inside the file.
    const auto offset = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(length - kReadSize));
    const auto start = std::chrono::steady_clock::now();
    // A failed or short read ends the program with status 1.
    if (!read_at(offset, buffer.data())) {
      std::fprintf(stderr, "read at %lld failed\n", static_cast<long long>(offset));
      std::exit(1);
    }
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  return Median(times);
}

double ThroughFile(const char* path, int count, unsigned seed) {
  const int fd = ::open(path, O_RDONLY);
  struct stat st {};
  // A result of -1 makes main print the usage line.
  if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
  return MedianMicroseconds(st.st_size, count, seed, [fd](std::int64_t offset, std::uint8_t* buffer) {
    return ::pread(fd, buffer, kReadSize, offset) == kReadSize;
  });
}

double ThroughComponent(const char* path, const char* key_file, int count, unsigned seed) {
  int error = 0;
  auto key = ReadKeyFile(key_file, error);
  ProtectedStream stream;
  if (!key || FAILED(OpenProtectedStream(path, *key, stream))) return -1;
  // The key text is wiped once the stream is open, before any timed read.
  WipeKey(*key);
  std::int64_t length = 0, available = 0;
  // Only the plain length is used; it bounds the offsets as st_size does for a file.
  stream.reader->Length(&length, &available);
  return MedianMicroseconds(length, count, seed, [&](std::int64_t offset, std::uint8_t* buffer) {
    std::int32_t read = 0;
    return SUCCEEDED(stream.reader->SyncRead(offset, kReadSize, buffer, &read)) && read == kReadSize;
  });
}

}  // namespace

int main(int argc, char** argv) {
  RegisterComponentStatusTexts();
  CoInitialize();
  const std::string mode = argc > 1 ? argv[1] : "";
  double median = -1;
  // Mode and argument count must both match; otherwise median stays -1 and main prints the usage
  // and returns 2.
  if (mode == "file" && argc == 5) median = ThroughFile(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "component" && argc == 6)
    median = ThroughComponent(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  CoUninitialize();
  if (median < 0) {
    std::fprintf(stderr, "usage: random_read_bench file PATH COUNT SEED | component FILE.qel KEY_FILE COUNT SEED\n");
    return 2;
  }
  // Only the median goes to stdout, as one figure with one decimal.
  std::printf("%.1f\n", median);
  return 0;
}
