/*
 * Carries out the tool's per-file commands through one component object that the caller keeps
 * across a thread's files. Encrypt, decrypt to a file and rekey call CreateProtectedFilter on it
 * and hand it the recipients and identities. They then register its job with the interrupt watcher
 * for the length of the file call and turn the resulting status into a message. Decrypt to
 * standard output and verify instead read the authenticated plain stream piece by piece through
 * the filter's reader. Info opens the header without a key. Every command gives an Outcome whose
 * failure is empty on success.
 */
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
#include "contracts/qel_names.h"
#include "contracts/reader_sizes.h"
#include "contracts/zr_crypto_status.h"
#include "qel/interrupts.h"
#include "qel/output_name.h"
#include "qel/progress_bar.h"
#include "qel/stanza_lines.h"

namespace {

// The reader unseals as much again ahead on a second core while a read is
// written out.
constexpr std::size_t kReadSize = kZRCryptoReadAheadBytes;

// Needs at least one character before the suffix, so a file named only the suffix is refused
// rather than decrypted to an empty name.
bool EndsWithSuffix(const std::string& file) { return file.size() > kQelSuffixLength && file.ends_with(kQelSuffix); }

// The system's own words where a status wraps a system error.
std::string Failure(HRESULT hr) {
  // A success gives the empty string, which the commands pass on as no failure.
  if (SUCCEEDED(hr)) return {};
  // A status that carries an errno is worded by strerror; any other gets the component's own
  // description.
  if (const int err = ErrnoFromStatus(hr)) return std::strerror(err);
  return DescribeStatus(hr);
}

// Whether the component's last failed file call was in writing the target.
bool TargetFailed(ComRef<IBaseFilter>& component) {
  ComRef<IZRCryptoFailedSide> sides;
  // Starts on the source side, so that a failed query of the side counts as not the target.
  std::uint32_t side = ZRCRYPTO_FAILED_SOURCE;
  return SUCCEEDED(component.As(sides)) && SUCCEEDED(sides->GetFailedSide(&side)) && side == ZRCRYPTO_FAILED_TARGET;
}

// A chunk that failed is named with its place.
std::string StreamFailure(HRESULT hr, const ComRef<IBaseFilter>& component) {
  const std::string place = DescribeFailurePlace(component.Get(), hr);
  // When no place is described, the status is worded by Failure, which is empty on success.
  return place.empty() ? Failure(hr) : place;
}

std::uint64_t SizeOf(const std::string& file) {
  struct stat st {};
  // A file that cannot be stat'ed counts as 0 bytes; the size only scales the progress bar.
  return ::stat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Why `target` is no place for a file the job writes; empty when it is.
std::string RefusedTarget(const std::string& target) {
  // Only these two kinds of name give a message; every other classification, ordinary paths
  // included, passes.
  switch (ClassifyOutputName(target)) {
    case OutputName::kUnderDev:
      return "cannot write " + target + ": a target under /dev is refused; '-o -' is standard output";
    case OutputName::kOtherDescriptor:
      return "cannot write " + target + ": it names a descriptor of this process; '-o -' is standard output";
    default:
      return {};
  }
}

// A FIFO, a device or a socket given by mistake; the component refuses them
// too, but in words that name no cause.
bool NotRegularFile(const std::string& file) {
  struct stat st {};
  // A missing file gives false and leaves its error to the component; directories pass here too.
  return ::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

constexpr char kNotRegularFile[] = "not a regular file";

// One encrypt or decrypt call, with the key text or, without one, for the
// recipients or with the identities alone.
HRESULT CryptCall(const std::string& source, const std::string& target, bool encrypt, std::uint32_t existing,
                  std::optional<std::string_view> key, ComRef<IBaseFilter>& component) {
  ComRef<IZRCryptoKeyBytesControl> keyed;
  ComRef<IZRCryptoRecipientControl> ways;
  // Key text selects the key-bytes interface and no key text the recipient interface; a component
  // without that interface fails here with the status from As.
  HRESULT hr = key ? component.As(keyed) : component.As(ways);
  if (FAILED(hr)) return hr;
  if (!key) {
    return encrypt ? ways->EncryptFileForRecipients(source.c_str(), target.c_str(), existing)
                   : ways->DecryptFileWithIdentities(source.c_str(), target.c_str(), existing);
  }
  // The key text goes as raw bytes with its length, so no terminator is needed.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(key->data());
  const auto length = static_cast<std::uint32_t>(key->size());
  return encrypt ? keyed->EncryptFileWithKeyBytes(bytes, length, source.c_str(), target.c_str(), existing)
                 : keyed->DecryptFileWithKeyBytes(bytes, length, source.c_str(), target.c_str(), existing);
}

std::string Crypt(const std::string& source, const std::string& target, bool encrypt, const CommandOptions& options,
                  ComRef<IBaseFilter>& component) {
  // Both checks come before the component is made, so a wrong source or target costs no setup.
  if (NotRegularFile(source)) return kNotRegularFile;
  if (std::string refused = RefusedTarget(target); !refused.empty()) return refused;
  HRESULT hr = CreateProtectedFilter(component);
  ComRef<IZRCryptoSourceControl> control;
  ComRef<IZRCryptoJobControl> job;
  if (SUCCEEDED(hr)) hr = component.As(control);
  if (SUCCEEDED(hr)) hr = component.As(job);
  if (SUCCEEDED(hr)) hr = GiveKeyWays(options.ways, component);
  if (FAILED(hr)) return Failure(hr);
  // Registered so that a signal cancels this job rather than ending the tool at once; it is
  // removed right after the call, whatever its result.
  interrupts::AddRunningJob(job.Get());
  ProgressBar bar(source, SizeOf(source), options.progress);
  // The component checks, in the step that names the target, that nothing
  // took the name meanwhile.
  const std::uint32_t existing = options.force ? ZRCRYPTO_REPLACE_EXISTING : ZRCRYPTO_KEEP_EXISTING;
  // CallWithKeyWays may run CryptCall twice: first without key text, then with a late one after a
  // wrong-key status.
  hr = RunWithProgress(control.Get(), bar, [&] {
    return CallWithKeyWays(options.ways, options.key, [&](std::optional<std::string_view> key) {
      return CryptCall(source, target, encrypt, existing, key, component);
    });
  });
  interrupts::RemoveRunningJob(job.Get());
  // With KEEP_EXISTING, a taken name gives this status; the message points to --force.
  if (hr == QEL_E_TARGET_EXISTS) return target + " exists already; --force replaces it";
  // A failure on the writing side names the target; any other goes to StreamFailure, which names
  // the failing place in the source.
  if (FAILED(hr) && TargetFailed(component)) return "cannot write " + target + ": " + Failure(hr);
  return StreamFailure(hr, component);
}

// Reads the whole plain stream through the filter's pin, which releases a
// chunk only once it is authenticated; the key and the file's length are
// checked before the first byte. `sink` takes each piece in order.
HRESULT ReadStream(const std::string& file, const CommandOptions& options, ComRef<IBaseFilter>& component,
                   const std::function<HRESULT(std::span<const std::uint8_t>)>& sink, std::int64_t& total) {
  ProtectedStream stream;
  stream.filter = component;
  HRESULT hr = OpenProtectedStream(file, std::nullopt, stream);
  // Whatever OpenProtectedStream leaves in stream.filter goes back to the caller, so a filter made
  // here serves the thread's next file.
  component = stream.filter;
  if (SUCCEEDED(hr)) hr = GiveKeyWays(options.ways, stream.filter);
  if (SUCCEEDED(hr)) {
    hr = CallWithKeyWays(options.ways, options.key, [&](std::optional<std::string_view> key) {
      return key ? UnlockProtectedStream(*key, stream) : UnlockProtectedStreamWithIdentities(stream);
    });
  }
  std::int64_t available = 0;
  // On any earlier failure total stays as the caller set it, 0, and the read loop does not run.
  if (SUCCEEDED(hr)) hr = stream.reader->Length(&total, &available);
  ProgressBar bar(file, static_cast<std::uint64_t>(std::max<std::int64_t>(total, 0)), options.progress);
  // No larger than the stream, and not zeroed first: a library of small
  // files would spend more time clearing buffers than reading them.
  const auto size = static_cast<std::size_t>(std::clamp<std::int64_t>(total, 1, kReadSize));
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  // Ends at the first failure, at the plain length, or once a signal has been received.
  for (std::int64_t at = 0; SUCCEEDED(hr) && at < total && !interrupts::Received();) {
    std::int32_t read = 0;
    hr = stream.reader->SyncRead(at, static_cast<std::int32_t>(size), buffer.get(), &read);
    // A read of zero bytes before total is reached would loop forever, so it is taken as a
    // truncated file.
    if (SUCCEEDED(hr) && read == 0) hr = QEL_E_TRUNCATED;
    if (SUCCEEDED(hr)) hr = sink(std::span(buffer.get(), static_cast<std::size_t>(read)));
    at += read;
    // Inside the loop total is above zero, so the fraction is defined: 3 MiB read of 12 MiB shows
    // 0.25.
    bar.Show(static_cast<double>(at) / static_cast<double>(total));
  }
  explicit_bzero(buffer.get(), size);  // plain media
  return hr;
}

HRESULT WriteToStandardOutput(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, data.data(), data.size());
    // An interrupted write is retried, and a short write goes on with the rest of the span.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return HResultFromWriteErrno(errno);
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return S_OK;
}

std::string DecryptToStandardOutput(const std::string& file, const CommandOptions& options,
                                    ComRef<IBaseFilter>& component) {
  if (NotRegularFile(file)) return kNotRegularFile;
  // Refused before any key is asked for or the file opened.
  if (::isatty(STDOUT_FILENO)) return "standard output is a terminal; plain media is not written there";
  std::int64_t total = 0;
  bool output_failed = false;
  const HRESULT hr = ReadStream(
      file, options, component,
      [&](std::span<const std::uint8_t> data) {
        const HRESULT written = WriteToStandardOutput(data);
        // Marks the failure as the output's: ReadStream returns the sink's status, so hr then
        // holds this write error and the message blames standard output rather than the stream.
        output_failed = FAILED(written);
        return written;
      },
      total);
  if (output_failed) return "cannot write to standard output: " + Failure(hr);
  if (FAILED(hr)) return StreamFailure(hr, component);
  // Where standard output is a file, a late write-back failure shows here.
  if (::close(STDOUT_FILENO) != 0) return std::string("cannot write to standard output: ") + std::strerror(errno);
  return {};
}

}  // namespace

Outcome EncryptCommand(const std::string& file, const CommandOptions& options, ComRef<IBaseFilter>& component) {
  // Without -o, the target is the file's name with the suffix appended.
  return {Crypt(file, options.output.value_or(file + kQelSuffix), true, options, component), {}};
}

Outcome DecryptCommand(const std::string& file, const CommandOptions& options, ComRef<IBaseFilter>& component) {
  // '-o -' is checked before the suffix, so a file of any name can be decrypted to standard
  // output.
  if (options.output == "-") return {DecryptToStandardOutput(file, options, component), {}};
  if (!options.output && !EndsWithSuffix(file)) return {"the name does not end in .qel; -o names the target", {}};
  // Without -o the name is known to end in .qel, and the last four characters are dropped:
  // a.mp4.qel becomes a.mp4.
  return {Crypt(file, options.output.value_or(file.substr(0, file.size() - 4)), false, options, component), {}};
}

Outcome VerifyCommand(const std::string& file, const CommandOptions& options, ComRef<IBaseFilter>& component) {
  if (NotRegularFile(file)) return {kNotRegularFile, {}};
  std::int64_t total = 0;
  const HRESULT hr = ReadStream(
      file, options, component, [](std::span<const std::uint8_t>) { return S_OK; }, total);
  if (FAILED(hr)) return {StreamFailure(hr, component), {}};
  return {{}, file + ": OK, " + std::to_string(total) + " bytes\n"};
}

namespace {

HRESULT RekeyCall(const std::string& file, std::optional<std::string_view> key, ComRef<IZRCryptoRekeyControl>& rekey) {
  // Without key text, the identities given earlier by GiveKeyWays unlock the file.
  if (!key) return rekey->RekeyFileWithIdentities(file.c_str());
  return rekey->RekeyFileWithKeyBytes(reinterpret_cast<const std::uint8_t*>(key->data()),
                                      static_cast<std::uint32_t>(key->size()), file.c_str());
}

HRESULT GiveRekeyChanges(const RekeyChanges& changes, ComRef<IZRCryptoRekeyControl>& rekey) {
  // Sets the plan before the rekey call; the removed recipients go as one byte array of keys
  // together with their count.
  return rekey->SetRekeyPlan(changes.key_text, reinterpret_cast<const std::uint8_t*>(changes.new_key.data()),
                             static_cast<std::uint32_t>(changes.new_key.size()),
                             reinterpret_cast<const std::uint8_t*>(changes.removed.data()),
                             static_cast<std::uint32_t>(changes.removed.size()));
}

// The rename that replaces the file would replace a link, and leave the
// file it names as it was, still opened by the old keys.
bool SymbolicLink(const std::string& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

Outcome RekeyCommand(const std::string& file, const CommandOptions& options, ComRef<IBaseFilter>& component) {
  // Comes before NotRegularFile, because stat follows the link and would see the file it names.
  if (SymbolicLink(file)) return {"a symbolic link; rekey the file it names", {}};
  if (NotRegularFile(file)) return {kNotRegularFile, {}};
  HRESULT hr = CreateProtectedFilter(component);
  ComRef<IZRCryptoRekeyControl> rekey;
  ComRef<IZRCryptoJobControl> job;
  if (SUCCEEDED(hr)) hr = component.As(rekey);
  if (SUCCEEDED(hr)) hr = component.As(job);
  if (SUCCEEDED(hr)) hr = GiveKeyWays(options.ways, component);
  // Requires options.rekey to be set for this command.
  if (SUCCEEDED(hr)) hr = GiveRekeyChanges(*options.rekey, rekey);
  if (FAILED(hr)) return {Failure(hr), {}};
  interrupts::AddRunningJob(job.Get());
  hr = CallWithKeyWays(options.ways, options.key,
                       [&](std::optional<std::string_view> key) { return RekeyCall(file, key, rekey); });
  interrupts::RemoveRunningJob(job.Get());
  if (FAILED(hr) && TargetFailed(component)) return {"cannot write " + file + ": " + Failure(hr), {}};
  // On success Failure gives the empty string, so the outcome carries no failure.
  return {Failure(hr), {}};
}

Outcome InfoCommand(const std::string& file) {
  if (NotRegularFile(file)) return {kNotRegularFile, {}};
  ProtectedStream stream;
  // Opened without a key: only the header is read, so this command works without the key.
  HRESULT hr = OpenProtectedStream(file, std::nullopt, stream);
  ZRCryptoFileInfo info{};
  if (SUCCEEDED(hr)) hr = stream.control->GetFileInfo(&info);
  std::string stanzas;
  if (SUCCEEDED(hr)) hr = StanzaLines(stream, info, stanzas);
  if (FAILED(hr)) return {Failure(hr), {}};
  // A file length that differs from the one the header implies is reported, not refused.
  const bool length_fits = info.fileLength == info.statedFileLength;
  char report[1024];
  std::snprintf(report, sizeof report,
                "  format version   %u\n  cipher           %s, %u-byte chunks\n%s"
                "  plain length     %lld bytes, as the header says\n"
                "  file length      %lld bytes, %s\n"
                "  needs the key    the header's authenticity and every chunk: qel verify\n",
                info.formatVersion, info.cipher, info.chunkSize, stanzas.c_str(),
                static_cast<long long>(info.plainLength), static_cast<long long>(info.fileLength),
                length_fits ? "which fits that plain length" : "which does not fit that plain length");
  return {{}, file + "\n" + report};
}
