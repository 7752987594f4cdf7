#include "qel/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <span>

#include "client/failure_place.h"
#include "client/protected_stream.h"
#include "com/com_ref.h"
#include "com/text.h"
#include "contracts/ZRCryptoTypes.h"
#include "contracts/reader_sizes.h"
#include "contracts/zr_crypto_status.h"
#include "qel/interrupts.h"
#include "qel/progress_bar.h"

namespace {

constexpr char kSuffix[] = ".qel";
// The reader unseals as much again ahead on a second core while a read is
// written out.
constexpr std::size_t kReadSize = kZRCryptoReadAheadBytes;

bool EndsWithSuffix(const std::string& file) {
  return file.size() > 4 && file.compare(file.size() - 4, 4, kSuffix) == 0;
}

// The system's own words where a status wraps a system error.
std::string Failure(HRESULT hr) {
  if (SUCCEEDED(hr)) return {};
  if (const int err = ErrnoFromStatus(hr)) return std::strerror(err);
  return DescribeStatus(hr);
}

// A chunk that failed is named with its place.
std::string StreamFailure(HRESULT hr, const ComRef<IBaseFilter>& component) {
  const std::string place = DescribeFailurePlace(component.Get(), hr);
  return place.empty() ? Failure(hr) : place;
}

// Failures of writing or naming the target, as against reading the source.
bool ConcernsTarget(HRESULT hr) {
  static constexpr HRESULT kTargetStatuses[] = {
      QEL_E_NO_TARGET_FOLDER,
      QEL_E_TARGET_FOLDER_DENIED,
      QEL_E_TARGET_IS_FOLDER,
      QEL_E_TARGET_NOT_FILE,
      HResultFromWin32(ERROR_WRITE_FAULT),
      HResultFromWin32(ERROR_DISK_FULL),
      HResultFromWin32(ERROR_DISK_QUOTA_EXCEEDED),
      HResultFromWin32(ERROR_FILE_TOO_LARGE),
      HResultFromWin32(ERROR_WRITE_PROTECT),
  };
  return std::find(std::begin(kTargetStatuses), std::end(kTargetStatuses), hr) != std::end(kTargetStatuses);
}

std::uint64_t SizeOf(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::string Crypt(const std::string& source, const std::string& target, bool encrypt, const CommandOptions& options,
                  ComRef<IBaseFilter>& component) {
  HRESULT hr = CreateProtectedFilter(component);
  ComRef<IZRCryptoSourceControl> control;
  ComRef<IZRCryptoJobControl> job;
  ComRef<IZRCryptoKeyBytesControl> keyed;
  if (SUCCEEDED(hr)) hr = component.As(control);
  if (SUCCEEDED(hr)) hr = component.As(job);
  if (SUCCEEDED(hr)) hr = component.As(keyed);
  if (FAILED(hr)) return Failure(hr);
  interrupts::AddRunningJob(job.Get());
  ProgressBar bar(source, SizeOf(source), options.progress);
  const auto* key = reinterpret_cast<const std::uint8_t*>(options.key.data());
  const auto key_length = static_cast<std::uint32_t>(options.key.size());
  // The component checks, in the step that names the target, that nothing
  // took the name meanwhile.
  const std::uint32_t existing = options.force ? ZRCRYPTO_REPLACE_EXISTING : ZRCRYPTO_KEEP_EXISTING;
  hr = RunWithProgress(control.Get(), bar, [&] {
    return encrypt ? keyed->EncryptFileWithKeyBytes(key, key_length, source.c_str(), target.c_str(), existing)
                   : keyed->DecryptFileWithKeyBytes(key, key_length, source.c_str(), target.c_str(), existing);
  });
  interrupts::RemoveRunningJob(job.Get());
  if (hr == QEL_E_TARGET_EXISTS) return target + " exists already; --force replaces it";
  if (ConcernsTarget(hr)) return "cannot write " + target + ": " + Failure(hr);
  return StreamFailure(hr, component);
}

// Reads the whole plain stream through the filter's pin, which releases a
// chunk only once it is authenticated; the key and the file's length are
// checked before the first byte. `sink` takes each piece in order.
HRESULT ReadStream(const std::string& file, const CommandOptions& options, ComRef<IBaseFilter>& component,
                   const std::function<HRESULT(std::span<const std::uint8_t>)>& sink, std::int64_t& total) {
  ProtectedStream stream;
  stream.filter = component;
  HRESULT hr = OpenProtectedStream(file, options.key, stream);
  component = stream.filter;
  std::int64_t available = 0;
  if (SUCCEEDED(hr)) hr = stream.reader->Length(&total, &available);
  ProgressBar bar(file, static_cast<std::uint64_t>(std::max<std::int64_t>(total, 0)), options.progress);
  // No larger than the stream, and not zeroed first: a library of small
  // files would spend more time clearing buffers than reading them.
  const auto size = static_cast<std::size_t>(std::clamp<std::int64_t>(total, 1, kReadSize));
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  for (std::int64_t at = 0; SUCCEEDED(hr) && at < total && !interrupts::Received();) {
    std::int32_t read = 0;
    hr = stream.reader->SyncRead(at, static_cast<std::int32_t>(size), buffer.get(), &read);
    if (SUCCEEDED(hr) && read == 0) hr = QEL_E_TRUNCATED;
    if (SUCCEEDED(hr)) hr = sink(std::span(buffer.get(), static_cast<std::size_t>(read)));
    at += read;
    bar.Show(static_cast<double>(at) / static_cast<double>(total));
  }
  explicit_bzero(buffer.get(), size);  // plain media
  return hr;
}

HRESULT WriteToStandardOutput(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return HResultFromWriteErrno(errno);
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return S_OK;
}

std::string DecryptToStandardOutput(const std::string& file, const CommandOptions& options,
                                    ComRef<IBaseFilter>& component) {
  if (::isatty(STDOUT_FILENO)) return "standard output is a terminal; plain media is not written there";
  std::int64_t total = 0;
  const HRESULT hr = ReadStream(file, options, component, WriteToStandardOutput, total);
  if (FAILED(hr)) return StreamFailure(hr, component);
  // Where standard output is a file, a late write-back failure shows here.
  if (::close(STDOUT_FILENO) != 0) return std::string("cannot write to standard output: ") + std::strerror(errno);
  return {};
}

}  // namespace

Outcome EncryptCommand(const std::string& file, const CommandOptions& options, ComRef<IBaseFilter>& component) {
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return {"not a regular file; encrypt reads regular files only", {}};
  }
  return {Crypt(file, options.output.value_or(file + kSuffix), true, options, component), {}};
}

Outcome DecryptCommand(const std::string& file, const CommandOptions& options, ComRef<IBaseFilter>& component) {
  if (options.output == "-") return {DecryptToStandardOutput(file, options, component), {}};
  if (!options.output && !EndsWithSuffix(file)) return {"the name does not end in .qel; -o names the target", {}};
  return {Crypt(file, options.output.value_or(file.substr(0, file.size() - 4)), false, options, component), {}};
}

Outcome VerifyCommand(const std::string& file, const CommandOptions& options, ComRef<IBaseFilter>& component) {
  std::int64_t total = 0;
  const HRESULT hr = ReadStream(
      file, options, component, [](std::span<const std::uint8_t>) { return S_OK; }, total);
  if (FAILED(hr)) return {StreamFailure(hr, component), {}};
  return {{}, file + ": OK, " + std::to_string(total) + " bytes\n"};
}

Outcome InfoCommand(const std::string& file) {
  ProtectedStream stream;
  HRESULT hr = OpenProtectedStream(file, std::nullopt, stream);
  ZRCryptoFileInfo info{};
  if (SUCCEEDED(hr)) hr = stream.control->GetFileInfo(&info);
  if (FAILED(hr)) return {Failure(hr), {}};
  const bool length_fits = info.fileLength == info.statedFileLength;
  char report[1024];
  std::snprintf(report, sizeof report,
                "  format version   %u\n  cipher           %s, %u-byte chunks\n"
                "  key derivation   scrypt N=2^%u r=%u p=%u\n"
                "  plain length     %lld bytes, as the header says\n"
                "  file length      %lld bytes, %s\n"
                "  needs the key    the header's authenticity and every chunk: qel verify\n",
                info.formatVersion, info.cipher, info.chunkSize, info.scryptLog2N, info.scryptR, info.scryptP,
                static_cast<long long>(info.plainLength), static_cast<long long>(info.fileLength),
                length_fits ? "which fits that plain length" : "which does not fit that plain length");
  return {{}, file + "\n" + report};
}
