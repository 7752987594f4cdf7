// Throughput of the component on one large file against a plain copy, the
// cost of random reads through the pin, and peak memory.
//   component_bench [FOLDER] [SIZE_MIB]
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "com/activation.h"
#include "com/apartment.h"
#include "com/com_ref.h"
#include "com/text.h"
#include "common/ZRCryptoTypes.h"
#include "component/chunk_cipher.h"
#include "graph/interfaces.h"

namespace {

constexpr char kKey[] = "7d90c4e1b35af28e06c9d14f7ab352e8";
constexpr std::size_t kBuffer = 1 << 20;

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
    block[0] = static_cast<std::uint8_t>(done >> 20);
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) Fail("cannot write the source");
  }
  ::close(fd);
}

// read/write through the page cache; flushed at the end as the component
// flushes its target, or not.
void PlainCopy(const std::string& from, const std::string& to, bool flush) {
  std::vector<std::uint8_t> buffer(kBuffer);
  const int in = ::open(from.c_str(), O_RDONLY);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;) {
    if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) Fail("copy failed");
  }
  if (flush) ::fdatasync(out);
  ::close(in);
  ::close(out);
}

double RandomPinReads(const std::string& qel, std::uint64_t plain, int reads) {
  ComRef<IBaseFilter> filter;
  ComRef<IFileSourceFilter> source;
  ComRef<IZRCryptoSourceControl> control;
  ComRef<IPin> pin;
  ComRef<IByteStreamReader> reader;
  if (FAILED(CoCreateInstance(CLSID_ZRCryptoSource, nullptr, 1, IID_IBaseFilter, filter.PutVoid())) ||
      FAILED(filter.As(source)) || FAILED(source->Load(WideFromUtf8(qel).c_str(), nullptr)) ||
      FAILED(filter.As(control)) || FAILED(control->SetKey(kKey)) || FAILED(filter->FindPin(u"Out", pin.Put())) ||
      FAILED(pin.As(reader))) {
    Fail("cannot open the pin");
  }
  std::vector<std::uint8_t> buffer(64 * 1024);
  std::mt19937_64 random(2);
  const Timing t = Measure([&] {
    for (int i = 0; i < reads; ++i) {
      std::int32_t read = 0;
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
  const std::uint64_t chunks = plain / qel::kChunkSize - 1;
  const Timing t = Measure([&] {
    for (int i = 0; i < rounds; ++i) {
      const std::uint64_t index = random() % chunks;
      for (int k = 0; k < 2; ++k) {
        const off_t at = static_cast<off_t>(qel::kHeaderSize + (index + k) * qel::kSealedChunkSize);
        if (::pread(fd, sealed.data() + k * qel::kSealedChunkSize, qel::kSealedChunkSize, at) < 0) Fail("pread");
        cipher.Open(0, false, sealed.data() + k * qel::kSealedChunkSize, qel::kChunkSize, plain_chunk.data());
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
  cipher.Seal(0, false, plain.data(), qel::kChunkSize, sealed.data());
  const Timing t = Measure([&] {
    for (int i = 0; i < rounds; ++i) {
      cipher.Open(0, false, sealed.data(), qel::kChunkSize, plain.data());
      cipher.Open(0, false, sealed.data(), qel::kChunkSize, plain.data());
    }
  });
  return t.wall_s / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path() / "qel-bench";
  const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  const std::uint64_t bytes = mib << 20;
  std::filesystem::create_directories(folder);
  const std::string plain = folder / "plain.bin", copy = folder / "copy.bin", qel = folder / "plain.bin.qel",
                    back = folder / "back.bin";
  MakeFile(plain, bytes);
  CoInitialize();
  ComRef<IZRCryptoSourceControl> crypter;
  if (FAILED(CoCreateInstance(CLSID_ZRCryptoSource, nullptr, 5, IID_IZRCryptoSourceControl, crypter.PutVoid()))) {
    Fail("the component is not registered");
  }

  // Interleaved, so that each kind of run meets the same moods of the disk;
  // the best of each counts.
  Timing unflushed{1e30, 0}, copied{1e30, 0}, encrypted{1e30, 0}, decrypted{1e30, 0};
  const auto keep_best = [](Timing& best, const Timing& t) {
    if (t.wall_s < best.wall_s) best = t;
  };
  for (int run = 0; run < 5; ++run) {
    keep_best(unflushed, Best(1, [&] { PlainCopy(plain, copy, false); }));
    keep_best(copied, Best(1, [&] { PlainCopy(plain, copy, true); }));
    keep_best(encrypted, Best(1, [&] {
                if (FAILED(crypter->EncryptFile(kKey, plain.c_str(), qel.c_str()))) Fail("EncryptFile failed");
              }));
    keep_best(decrypted, Best(1, [&] {
                if (FAILED(crypter->DecryptFile(kKey, qel.c_str(), back.c_str()))) Fail("DecryptFile failed");
              }));
  }
  const double per_read = RandomPinReads(qel, bytes, 2000);
  const double two_chunks = OpenTwoChunks(2000);
  const double read_two_chunks = ReadAndOpenTwoChunks(qel, bytes, 2000);

  const double gib = static_cast<double>(bytes) / (1 << 30);
  std::printf("file: %llu MiB in %s\n", static_cast<unsigned long long>(mib), folder.c_str());
  std::printf("plain copy, not flushed  %6.2f GiB/s  (%.3f s)\n", gib / unflushed.wall_s, unflushed.wall_s);
  std::printf("plain copy, flushed      %6.2f GiB/s  (%.3f s)\n", gib / copied.wall_s, copied.wall_s);
  for (const auto& [name, t] : {std::pair{"EncryptFile", encrypted}, std::pair{"DecryptFile", decrypted}}) {
    std::printf("%-24s %6.2f GiB/s  (%.3f s)  %.2f of the flushed copy, %.2f of the other\n", name, gib / t.wall_s,
                t.wall_s, copied.wall_s / t.wall_s, unflushed.wall_s / t.wall_s);
  }
  std::printf("random 64 KiB read through the pin  %.1f us\n", per_read * 1e6);
  std::printf("  opening two chunks in memory      %.1f us  (read/that %.2f)\n", two_chunks * 1e6,
              per_read / two_chunks);
  std::printf("  reading and opening two chunks    %.1f us  (read/that %.2f)\n", read_two_chunks * 1e6,
              per_read / read_two_chunks);
  std::printf("peak memory     %.1f MiB\n", static_cast<double>(PeakMemoryKiB()) / 1024);
  crypter = nullptr;
  CoUninitialize();
  for (const auto& path : {plain, copy, qel, back}) std::filesystem::remove(path);
  return 0;
}
