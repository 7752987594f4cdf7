/*
 * Implements the qel tool's encrypt, decrypt, verify and info commands on the crypto source
 * component created through COM. Encrypt and decrypt go through Crypt, which refuses an existing
 * target unless forced. Crypt also registers the job with interrupts so a signal can cancel it,
 * then runs the component's file call under a progress bar. Verify and info load the file into the
 * component as a source filter: verify reads the output pin to its end with the key, while info
 * reads the file's parameters. Each command returns an empty string on success, or text describing
 * the failure.
 */
#include "tools/qel/commands.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "com/activation.h"
#include "com/com_ref.h"
#include "com/text.h"
#include "common/ZRCryptoTypes.h"
#include "common/zr_crypto_status.h"
#include "graph/interfaces.h"
#include "tools/qel/interrupts.h"
#include "tools/qel/progress_bar.h"

namespace {

constexpr char kSuffix[] = ".qel";

// Something must precede the suffix: ".qel" alone is rejected and "a.qel" is accepted, and
// DecryptCommand then drops these four characters to name the target "a".
bool EndsWithSuffix(const std::string& file) {
  return file.size() > 4 && file.compare(file.size() - 4, 4, kSuffix) == 0;
}

// Any success code, including non-zero success codes, gives the empty string that means no
// failure.
std::string Failure(HRESULT hr) { return FAILED(hr) ? DescribeStatus(hr) : std::string(); }

std::string Crypt(const std::string& source, const std::string& target, bool encrypt, const CommandOptions& options) {
  std::error_code ec;
  // With the error_code form, a check that itself fails returns false, so the target is treated as
  // absent.
  if (!options.force && std::filesystem::exists(target, ec)) return target + " exists already; --force replaces it";
  ComRef<IZRCryptoSourceControl> component;
  HRESULT hr = CoCreateInstance(CLSID_ZRCryptoSource, nullptr, CLSCTX_INPROC_SERVER, IID_IZRCryptoSourceControl,
                                component.PutVoid());
  ComRef<IZRCryptoJobControl> job;
  // The job interface comes from the same object, so cancelling it reaches the call below.
  if (SUCCEEDED(hr)) hr = component.As(job);
  if (FAILED(hr)) return Failure(hr);
  // The job is registered only while the file call runs; a signal arriving afterwards finds no job
  // and ends the tool.
  interrupts::SetRunningJob(job.Get());
  hr = RunWithProgress(component.Get(), source, [&] {
    return encrypt ? component->EncryptFile(options.key.c_str(), source.c_str(), target.c_str())
                   : component->DecryptFile(options.key.c_str(), source.c_str(), target.c_str());
  });
  interrupts::SetRunningJob(nullptr);
  return Failure(hr);
}

// The component as a source filter with `file` loaded.
HRESULT LoadFilter(const std::string& file, ComRef<IBaseFilter>& filter, ComRef<IZRCryptoSourceControl>& control) {
  // Each step runs only if the previous one succeeded, so the first failing HRESULT is returned
  // and later references stay empty.
  HRESULT hr = CoCreateInstance(CLSID_ZRCryptoSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid());
  ComRef<IFileSourceFilter> source;
  if (SUCCEEDED(hr)) hr = filter.As(source);
  if (SUCCEEDED(hr)) hr = source->Load(WideFromUtf8(file).c_str(), nullptr);
  if (SUCCEEDED(hr)) hr = filter.As(control);
  return hr;
}

}  // namespace

std::string EncryptCommand(const std::string& file, const CommandOptions& options) {
  return Crypt(file, file + kSuffix, true, options);
}

std::string DecryptCommand(const std::string& file, const CommandOptions& options) {
  if (!EndsWithSuffix(file)) return "the name does not end in .qel";
  return Crypt(file, file.substr(0, file.size() - 4), false, options);
}

// Reads the whole stream through the filter's pin, which authenticates
// every chunk.
std::string VerifyCommand(const std::string& file, const CommandOptions& options) {
  ComRef<IBaseFilter> filter;
  ComRef<IZRCryptoSourceControl> control;
  HRESULT hr = LoadFilter(file, filter, control);
  // The key is given after loading and before any read of the pin.
  if (SUCCEEDED(hr)) hr = control->SetKey(options.key.c_str());
  ComRef<IPin> pin;
  ComRef<IByteStreamReader> reader;
  if (SUCCEEDED(hr)) hr = filter->FindPin(u"Out", pin.Put());
  if (SUCCEEDED(hr)) hr = pin.As(reader);
  std::int64_t total = 0, available = 0;
  if (SUCCEEDED(hr)) hr = reader->Length(&total, &available);
  std::vector<std::uint8_t> buffer(4 << 20);  // long reads are opened on both cores
  // Reads from offset 0 and advances by what each read returned: a 10 MiB stream is read at 0, 4
  // MiB and 8 MiB, with the last read returning 2 MiB.
  for (std::int64_t at = 0; SUCCEEDED(hr) && at < total;) {
    std::int32_t read = 0;
    hr = reader->SyncRead(at, static_cast<std::int32_t>(buffer.size()), buffer.data(), &read);
    at += read;
    // A successful read of nothing before total would loop forever, so it counts as truncation.
    if (SUCCEEDED(hr) && read == 0) hr = QEL_E_TRUNCATED;
  }
  // The size is printed only when every read succeeded; failures come back as text instead.
  if (SUCCEEDED(hr)) std::printf("%s: OK, %lld bytes\n", file.c_str(), static_cast<long long>(total));
  return Failure(hr);
}

std::string InfoCommand(const std::string& file) {
  ComRef<IBaseFilter> filter;
  ComRef<IZRCryptoSourceControl> control;
  HRESULT hr = LoadFilter(file, filter, control);
  // Zero-initialised so the struct holds defined values before GetFileInfo fills it.
  ZRCryptoFileInfo info{};
  if (SUCCEEDED(hr)) hr = control->GetFileInfo(&info);
  if (FAILED(hr)) return Failure(hr);
  std::printf(
      "%s\n  format version   %u\n  cipher           %s\n  chunk size       %u bytes\n"
      "  key derivation   scrypt N=2^%u r=%u p=%u\n  plain length     %lld bytes (checked with the key)\n"
      "  file length      %lld bytes\n",
      file.c_str(), info.formatVersion, info.cipher, info.chunkSize, info.scryptLog2N, info.scryptR, info.scryptP,
      static_cast<long long>(info.plainLength), static_cast<long long>(info.fileLength));
  return {};
}
