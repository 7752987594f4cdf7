#include "component/file_crypter.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>

#include "common/zr_crypto_status.h"
#include "component/atomic_file.h"
#include "component/chunk_cipher.h"
#include "component/helper_thread.h"
#include "component/pipeline.h"
#include "component/protected_header.h"

namespace qel {
namespace {

constexpr std::uint64_t kChunksPerBatch = 16;

// Refuses an empty target and a target that is the source itself.
HRESULT CheckTarget(const PosixFile& source, const std::string& target) {
  if (target.empty()) return QEL_E_NO_TARGET;
  struct stat source_st {
  }, target_st{};
  if (::fstat(source.fd(), &source_st) == 0 && ::stat(target.c_str(), &target_st) == 0 &&
      source_st.st_dev == target_st.st_dev && source_st.st_ino == target_st.st_ino) {
    return QEL_E_SAME_FILE;
  }
  return S_OK;
}

HRESULT MakeHeader(std::string_view key_text, std::uint64_t plain_length, const EncryptOptions& options, Header& header,
                   HeaderBytes& bytes, std::unique_ptr<FileKeys>& keys) {
  header.kdf = options.kdf;
  header.plain_length = plain_length;
  if (options.salt)
    header.salt = *options.salt;
  else if (!RandomBytes(header.salt))
    return QEL_E_CRYPTO;
  if (options.nonce_prefix)
    header.nonce_prefix = *options.nonce_prefix;
  else if (!RandomBytes(header.nonce_prefix))
    return QEL_E_CRYPTO;
  keys = DeriveFileKeys(key_text, header.salt, header.kdf);
  if (!keys) return QEL_E_CRYPTO;
  bytes = Serialize(header);
  if (!ComputeHeaderMac(keys->header_key, bytes, header.mac)) return QEL_E_CRYPTO;
  std::copy(header.mac.begin(), header.mac.end(), bytes.begin() + kMacOffset);
  return S_OK;
}

// How chunks lie in a batch going one way: how far apart in its input and
// output, and how much longer each output is than its plain part.
struct Direction {
  bool seal;
  std::size_t in_stride, out_stride;
  std::uint32_t out_growth;
  HRESULT refused;  // what a chunk the cipher refuses fails with
};
constexpr Direction kSealing{true, kChunkSize, kSealedChunkSize, kTagSize, QEL_E_CRYPTO};
constexpr Direction kOpening{false, kSealedChunkSize, kChunkSize, 0, QEL_E_CORRUPT};

// Chunks [from, to) of `batch`.
HRESULT CryptChunks(const Direction& way, Batch& batch, std::uint64_t plain_length, std::uint64_t from,
                    std::uint64_t to, ChunkCipher& cipher) {
  const std::uint64_t chunks = ChunkCount(plain_length);
  for (std::uint64_t i = from; i < to; ++i) {
    const std::size_t slot = static_cast<std::size_t>(i - batch.first_chunk);
    const std::uint8_t* in = batch.in.data() + slot * way.in_stride;
    std::uint8_t* out = batch.out.data() + slot * way.out_stride;
    const std::uint32_t plain = ChunkPlainLength(plain_length, i);
    const auto index = static_cast<std::uint32_t>(i);
    const bool last = i + 1 == chunks;
    if (!(way.seal ? cipher.Seal(index, last, in, plain, out) : cipher.Open(index, last, in, plain, out))) {
      return way.refused;
    }
  }
  return S_OK;
}

// Two ciphers, so that each batch is shared between two threads.
struct BatchCrypter {
  BatchCrypter(const SecretKey& key, const NoncePrefix& prefix) : own(key, prefix), other(key, prefix) {}
  bool ok() const { return own.ok() && other.ok(); }

  HRESULT Crypt(const Direction& way, Batch& batch, std::uint64_t plain_length) {
    const std::uint64_t first = batch.first_chunk;
    const std::uint64_t end = std::min(ChunkCount(plain_length), first + kChunksPerBatch);
    const std::uint64_t middle = first + (end - first) / 2;
    helper.Start([&] { return CryptChunks(way, batch, plain_length, middle, end, other); });
    const HRESULT own_status = CryptChunks(way, batch, plain_length, first, middle, own);
    const HRESULT helper_status = helper.Finish();
    batch.out_length = (end - 1 - first) * way.out_stride + ChunkPlainLength(plain_length, end - 1) + way.out_growth;
    return FAILED(own_status) ? own_status : helper_status;
  }

  ChunkCipher own, other;
  HelperThread helper;
};

// Reads the next batch; the stream must end exactly after the last one.
HRESULT ReadBatch(const PosixFile& file, Batch& batch, std::uint64_t& next_chunk, std::uint64_t chunks,
                  std::uint64_t batch_bytes_expected, HRESULT short_status) {
  batch.first_chunk = next_chunk;
  next_chunk = std::min(chunks, next_chunk + kChunksPerBatch);
  batch.last = next_chunk == chunks;
  HRESULT hr = file.ReadFully(std::span(batch.in).first(batch_bytes_expected), batch.in_length);
  if (FAILED(hr)) return hr;
  if (batch.in_length != batch_bytes_expected) return short_status;
  if (batch.last) {
    std::uint8_t probe = 0;
    std::size_t extra = 0;
    hr = file.ReadFully(std::span(&probe, 1), extra);
    if (FAILED(hr)) return hr;
    if (extra != 0) return short_status == QEL_E_TRUNCATED ? QEL_E_TRAILING_DATA : QEL_E_SOURCE_CHANGED;
  }
  return S_OK;
}

std::uint64_t BatchPlainBytes(std::uint64_t plain_length, std::uint64_t first_chunk) {
  const std::uint64_t start = first_chunk * kChunkSize;
  return std::min<std::uint64_t>(plain_length - std::min(plain_length, start), kChunksPerBatch * kChunkSize);
}

std::uint64_t BatchSealedBytes(std::uint64_t plain_length, std::uint64_t first_chunk) {
  const std::uint64_t chunks = std::min(kChunksPerBatch, ChunkCount(plain_length) - first_chunk);
  return BatchPlainBytes(plain_length, first_chunk) + chunks * kTagSize;
}

// The stages shared by both directions: write each batch, count progress.
HRESULT RunCrypt(const PosixFile& source, AtomicFile& target, std::uint64_t plain_length, bool encrypt,
                 BatchCrypter& crypter, Progress& progress) {
  const std::uint64_t chunks = ChunkCount(plain_length);
  std::uint64_t next_chunk = 0;
  std::uint64_t plain_done = 0;
  const std::size_t plain_capacity = kChunksPerBatch * kChunkSize;
  const std::size_t sealed_capacity = kChunksPerBatch * kSealedChunkSize;
  PipelineStages stages;
  stages.read = [&](Batch& batch) {
    if (progress.cancelled) return E_ABORT;
    const std::uint64_t first = next_chunk;
    return encrypt
               ? ReadBatch(source, batch, next_chunk, chunks, BatchPlainBytes(plain_length, first),
                           QEL_E_SOURCE_CHANGED)
               : ReadBatch(source, batch, next_chunk, chunks, BatchSealedBytes(plain_length, first), QEL_E_TRUNCATED);
  };
  stages.transform = [&](Batch& batch) { return crypter.Crypt(encrypt ? kSealing : kOpening, batch, plain_length); };
  stages.write = [&](Batch& batch) {
    if (progress.cancelled) return E_ABORT;
    const HRESULT hr = target.Write(std::span(batch.out).first(batch.out_length));
    plain_done += BatchPlainBytes(plain_length, batch.first_chunk);
    progress.Advance(plain_done);
    return hr;
  };
  return RunPipeline(stages, encrypt ? plain_capacity : sealed_capacity, encrypt ? sealed_capacity : plain_capacity);
}

}  // namespace

void Progress::Start(std::uint64_t plain_bytes) {
  done.store(0);
  unit_log2_ = 10;
  while (UnitsRoundedUp(plain_bytes) > INT32_MAX) ++unit_log2_;
  total.store(static_cast<std::int32_t>(UnitsRoundedUp(plain_bytes)));
}

std::uint64_t Progress::UnitsRoundedUp(std::uint64_t bytes) const {
  return (bytes >> unit_log2_) + ((bytes & ((std::uint64_t{1} << unit_log2_) - 1)) != 0);
}

void Progress::Advance(std::uint64_t plain_bytes_done) {
  done.store(std::min(total.load(), static_cast<std::int32_t>(plain_bytes_done >> unit_log2_)));
}

HRESULT EncryptFile(std::string_view key_text, const std::string& source_path, const std::string& target_path,
                    Progress& progress, const EncryptOptions& options, FileSystem& files) {
  progress.Start(0);
  PosixFile source;
  HRESULT hr = progress.cancelled ? E_ABORT : PosixFile::OpenForReading(source_path, source);
  std::uint64_t plain_length = 0;
  if (SUCCEEDED(hr)) hr = source.Length(plain_length);
  mode_t mode = 0;
  if (SUCCEEDED(hr)) hr = source.ReadWriteBits(mode);
  if (SUCCEEDED(hr)) hr = CheckTarget(source, target_path);
  if (SUCCEEDED(hr) && plain_length > kMaxPlainLength) hr = QEL_E_TOO_LARGE;
  // The new file may soon be the only copy of the media: always flushed.
  AtomicFile target;
  if (SUCCEEDED(hr)) hr = AtomicFile::Create(target_path, Durability::kAlways, files, target);
  Header header;
  HeaderBytes header_bytes{};
  std::unique_ptr<FileKeys> keys;
  if (SUCCEEDED(hr)) hr = MakeHeader(key_text, plain_length, options, header, header_bytes, keys);
  if (SUCCEEDED(hr)) hr = target.Write(header_bytes);
  if (FAILED(hr)) return hr;

  BatchCrypter crypter(keys->payload_key, header.nonce_prefix);
  if (!crypter.ok()) return QEL_E_CRYPTO;
  keys.reset();
  progress.Start(plain_length);
  hr = RunCrypt(source, target, plain_length, true, crypter, progress);
  if (SUCCEEDED(hr)) hr = target.Commit(mode);
  if (SUCCEEDED(hr)) progress.Finish();
  return hr;
}

HRESULT DecryptFile(std::string_view key_text, const std::string& source_path, const std::string& target_path,
                    Progress& progress, FileSystem& files) {
  progress.Start(0);
  PosixFile source;
  HRESULT hr = progress.cancelled ? E_ABORT : PosixFile::OpenForReading(source_path, source);
  mode_t mode = 0;
  if (SUCCEEDED(hr)) hr = source.ReadWriteBits(mode);
  if (SUCCEEDED(hr)) hr = CheckTarget(source, target_path);
  // The .qel stays: a plain file cut short by a crash is decrypted again.
  AtomicFile target;
  if (SUCCEEDED(hr)) hr = AtomicFile::Create(target_path, Durability::kWhenReplacing, files, target);
  ProtectedHeader header;
  if (SUCCEEDED(hr)) hr = ReadProtectedHeader(source, header);
  std::unique_ptr<FileKeys> keys;
  if (SUCCEEDED(hr)) hr = UnlockProtectedHeader(key_text, header, keys);
  if (FAILED(hr)) return hr;

  BatchCrypter crypter(keys->payload_key, header.fields.nonce_prefix);
  if (!crypter.ok()) return QEL_E_CRYPTO;
  keys.reset();
  hr = source.SeekTo(kHeaderSize);
  const std::uint64_t plain_length = header.fields.plain_length;
  progress.Start(plain_length);
  if (SUCCEEDED(hr)) hr = RunCrypt(source, target, plain_length, false, crypter, progress);
  if (SUCCEEDED(hr)) hr = target.Commit(mode);
  if (SUCCEEDED(hr)) progress.Finish();
  return hr;
}

}  // namespace qel
