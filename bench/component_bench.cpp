// The cost of random reads through the pin on one large file, against the
// least such a read can do, and peak memory. Throughput against cp and age
// is measured as whole processes by file_path_bench.sh.
//   component_bench [FOLDER] [SIZE_MIB]
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "client/protected_stream.h"
#include "com/activation.h"
#include "com/apartment.h"
#include "com/com_ref.h"
#include "com/text.h"
#include "component/chunk_cipher.h"
#include "contracts/ZRCryptoTypes.h"

namespace {

// Both EncryptFile in main and every OpenPin use this key text, so the pin can open the file main
// protected.
constexpr const char* kKey = "bench key";
// One MiB is the block MakeFile writes, so the source grows in whole MiB steps and its size is
// exactly SIZE_MIB MiB.
constexpr std::size_t kBuffer = 1 << 20;

// Exits with status 1 at once, so the files made so far stay in the folder.
void Fail(const char* what) {
  std::fprintf(stderr, "component_bench: %s\n", what);
  std::exit(1);
}

void MakeFile(const std::string& path, std::uint64_t bytes) {
  std::vector<std::uint8_t> block(kBuffer);
  std::mt19937_64 random(1);
  for (auto& b : block) b = static_cast<std::uint8_t>(random());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (std::uint64_t done = 0; done < bytes; done += block.size()) {
    // Stamps the block's MiB index into its first byte so no two neighbouring blocks are equal; at
    // done = 3 MiB the byte is 3, and it wraps every 256 MiB.
    block[0] = static_cast<std::uint8_t>(done >> 20);
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) Fail("cannot write the source");
  }
  ::close(fd);
}

// Opens the protected file with kKey and keeps only its reader; a failed open ends the program
// through Fail.
ComRef<IByteStreamReader> OpenPin(const std::string& qel) {
  ProtectedStream stream;
  if (FAILED(OpenProtectedStream(qel, kKey, stream))) Fail("cannot open the pin");
  return stream.reader;
}

// The whole stream in blocks of `block` bytes, in order, as a source
// element in push mode reads it; in GB/s.
double SequentialPinReads(const std::string& qel, std::uint64_t plain, std::int32_t block) {
  const auto reader = OpenPin(qel);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(block));
  const Timing t = Measure([&] {
    // Offsets step by the block size from 0 until they reach the plain length, so with 1 GiB and 4
    // MiB blocks the loop makes 256 reads.
    for (std::uint64_t at = 0; at < plain; at += static_cast<std::uint64_t>(block)) {
      std::int32_t read = 0;
      if (FAILED(reader->SyncRead(static_cast<std::int64_t>(at), block, buffer.data(), &read))) Fail("read failed");
    }
  });
  // Plain bytes over wall seconds, in units of 1e9: 1 GiB read in 0.5 s gives 2.15 GB/s.
  return static_cast<double>(plain) / t.wall_s / 1e9;
}

double RandomPinReads(const std::string& qel, std::uint64_t plain, int reads) {
  const auto reader = OpenPin(qel);
  std::vector<std::uint8_t> buffer(64 * 1024);
  std::mt19937_64 random(2);
  const Timing t = Measure([&] {
    for (int i = 0; i < reads; ++i) {
      std::int32_t read = 0;
      // The offset is drawn below plain minus 64 KiB, so each read lies wholly inside the plain
      // bytes; seed 2 repeats the same offsets on every run.
      reader->SyncRead(static_cast<std::int64_t>(random() % (plain - buffer.size())), 64 * 1024, buffer.data(), &read);
    }
  });
  return t.wall_s / reads;
}

// Reading two sealed chunks at random places of the file and opening them:
// the least a random read that spans two chunks can do.
double ReadAndOpenTwoChunks(const std::string& qel, std::uint64_t plain, int rounds) {
  qel::SecretKey key;
  qel::ChunkCipher cipher(key, {});
  const int fd = ::open(qel.c_str(), O_RDONLY);
  std::vector<std::uint8_t> plain_chunk(qel::kChunkSize), sealed(2 * qel::kSealedChunkSize);
  std::mt19937_64 random(4);
  // This is one less than the number of whole chunks, so index + 1 is still a chunk: with 16
  // chunks, index runs 0 to 14 and the second chunk read is at most 15.
  const std::uint64_t chunks = plain / qel::kChunkSize - 1;
  const Timing t = Measure([&] {
    for (int i = 0; i < rounds; ++i) {
      const std::uint64_t index = random() % chunks;
      for (int k = 0; k < 2; ++k) {
        // Sealed chunks sit back to back after the header, so chunk n starts at kHeaderSize + n *
        // kSealedChunkSize; index 3 with k 1 reads from kHeaderSize + 4 * kSealedChunkSize.
        const off_t at = static_cast<off_t>(qel::kHeaderSize + (index + k) * qel::kSealedChunkSize);
        if (::pread(fd, sealed.data() + k * qel::kSealedChunkSize, qel::kSealedChunkSize, at) < 0) Fail("pread");
        cipher.Unseal(0, false, sealed.data() + k * qel::kSealedChunkSize, qel::kChunkSize, plain_chunk.data());
      }
    }
  });
  ::close(fd);
  return t.wall_s / rounds;
}

double OpenTwoChunks(int rounds) {
  qel::SecretKey key;
  qel::ChunkCipher cipher(key, {});
  std::vector<std::uint8_t> plain(qel::kChunkSize), sealed(qel::kSealedChunkSize);
  // Seals one chunk once, outside the timing, so the loop measures only Unseal on a chunk this
  // same cipher sealed.
  cipher.Seal(0, false, plain.data(), qel::kChunkSize, sealed.data());
  const Timing t = Measure([&] {
    for (int i = 0; i < rounds; ++i) {
      cipher.Unseal(0, false, sealed.data(), qel::kChunkSize, plain.data());
      // Two unseals per round match the two chunks a spanning read opens, with no file access.
      cipher.Unseal(0, false, sealed.data(), qel::kChunkSize, plain.data());
    }
  });
  return t.wall_s / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path() / "qel-bench";
  const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  // SIZE_MIB in bytes: the default 1024 gives 1 GiB.
  const std::uint64_t bytes = mib << 20;
  std::filesystem::create_directories(folder);
  const std::string plain = folder / "plain.bin", qel = folder / "plain.bin.qel";
  MakeFile(plain, bytes);
  CoInitialize();
  ComRef<IZRCryptoSourceControl> crypter;
  if (FAILED(CoCreateInstance(CLSID_ZRCryptoSource, nullptr, 5, IID_IZRCryptoSourceControl, crypter.PutVoid()))) {
    Fail("the component is not registered");
  }

  if (FAILED(crypter->EncryptFile(kKey, plain.c_str(), qel.c_str()))) Fail("EncryptFile failed");
  const double in_order_64k = SequentialPinReads(qel, bytes, 64 * 1024);
  const double in_order_4m = SequentialPinReads(qel, bytes, 4 << 20);
  const double per_read = RandomPinReads(qel, bytes, 2000);
  const double two_chunks = OpenTwoChunks(2000);
  const double read_two_chunks = ReadAndOpenTwoChunks(qel, bytes, 2000);

  std::printf("file: %llu MiB in %s\n", static_cast<unsigned long long>(mib), folder.c_str());
  std::printf("reads in order through the pin: 64 KiB blocks %.2f GB/s, 4 MiB blocks %.2f GB/s\n", in_order_64k,
              in_order_4m);
  std::printf("random 64 KiB read through the pin  %.1f us\n", per_read * 1e6);
  // How many times one random pin read costs against only opening two chunks in memory.
  std::printf("  opening two chunks in memory      %.1f us  (read/that %.2f)\n", two_chunks * 1e6,
              per_read / two_chunks);
  std::printf("  reading and opening two chunks    %.1f us  (read/that %.2f)\n", read_two_chunks * 1e6,
              per_read / read_two_chunks);
  std::printf("peak memory     %.1f MiB\n", static_cast<double>(PeakMemoryKiB()) / 1024);
  // Drops the component's reference before CoUninitialize tears down the apartment.
  crypter = nullptr;
  CoUninitialize();
  for (const auto& path : {plain, qel}) std::filesystem::remove(path);
  return 0;
}
