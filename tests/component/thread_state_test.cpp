// A file unlocked and read on a thread that is not ours leaves no OpenSSL state on
// it: GStreamer's and FUSE's threads may end after OpenSSL's clean-up at
// exit, which frees a thread's state only while it runs.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "component/decrypting_reader.h"
#include "component/file_crypter.h"
#include "tests/support/temp_folder.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace qel;
using qel_test::PatternBytes;
using qel_test::TempFolder;
using qel_test::WriteFile;

constexpr char kKey[] = "thread state test key";

// Whether the file at `path` unlocks and reads whole, as a player reads it.
bool UnlocksAndReads(const std::string& path) {
  std::unique_ptr<DecryptingReader> file;
  if (DecryptingReader::Open(path, file) != S_OK || file->Unlock(kKey) != S_OK) return false;
  std::vector<std::uint8_t> plain(file->Length());
  std::size_t read = 0;
  return file->ReadAt(0, plain, read) == S_OK && read == plain.size();
}

// Reads `path` on a thread of its own, which ends only after OpenSSL's
// clean-up; then whether LeakSanitizer found anything.
bool LeaksOfAThreadEndingAfterTheCleanUp(const std::string& path) {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false, cleaned_up = false;
  std::thread reader([&] {
    const bool read = UnlocksAndReads(path);
    std::unique_lock hold(lock);
    done = true;
    changed.notify_all();
    changed.wait(hold, [&] { return cleaned_up; });
    if (!read) ::_exit(2);
  });
  {
    std::unique_lock hold(lock);
    changed.wait(hold, [&] { return done; });
  }
  OPENSSL_cleanup();
  {
    std::lock_guard hold(lock);
    cleaned_up = true;
  }
  changed.notify_all();
  reader.join();
#ifdef __SANITIZE_ADDRESS__
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

TEST(ThreadState, AThreadThatReadAFileAndEndsAfterOpenSslsCleanUpLeavesNothing) {
#ifndef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "needs LeakSanitizer (tools/run_sanitizers.sh address)";
#endif
  TempFolder folder;
  WriteFile(folder / "plain", PatternBytes(1 << 20));
  EncryptOptions options;
  options.kdf.log2_n = kMinLog2N;
  Progress progress;
  ASSERT_EQ(EncryptFile(kKey, folder / "plain", folder / "plain.qel", progress, options), S_OK);
  // OpenSSL cannot start again after its clean-up: in a process of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(::_exit(LeaksOfAThreadEndingAfterTheCleanUp(folder / "plain.qel") ? 1 : 0), ::testing::ExitedWithCode(0),
              "");
}

}  // namespace
