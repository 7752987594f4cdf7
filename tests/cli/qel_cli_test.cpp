// The command line tool, run as a user would run it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

#include "component/qel_format.h"
#include "tests/cli/run_qel.h"
#include "tests/support/temp_folder.h"

namespace {

using qel_test::PatternBytes;
using qel_test::ReadFile;
using qel_test::Result;
using qel_test::RunQel;
using qel_test::Slurp;
using qel_test::TempFolder;
using qel_test::WriteFile;

// Each test gets a fresh folder with a key file holding "secret\n" and two plain files of
// patterned bytes, 200000 and 70000 bytes long, and runs the tool inside that folder.
class QelTool : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(folder_ / "key", {'s', 'e', 'c', 'r', 'e', 't', '\n'});
    WriteFile(folder_ / "a.mp3", PatternBytes(200000, 1));
    WriteFile(folder_ / "b.avi", PatternBytes(70000, 2));
  }

  // Runs the tool in the fixture's folder with `input` as standard input. The Result holds the
  // exit status, standard output and standard error.
  Result Qel(const std::string& args, const std::string& input = "") { return RunQel(folder_, args, input); }

  TempFolder folder_;
};

TEST_F(QelTool, EncryptThenDecryptRoundTrips) {
  // Two files in one run, using --key-file, the long spelling of -k.
  ASSERT_EQ(Qel("encrypt --key-file key a.mp3 b.avi").exit_status, 0);
  std::filesystem::rename(folder_ / "a.mp3", folder_ / "a.orig");
  std::filesystem::rename(folder_ / "b.avi", folder_ / "b.orig");
  // The originals were moved aside so the decrypted files land under their own names and can be
  // compared. The key typed on standard input equals the key file's, because one trailing line
  // break is dropped from both.
  const Result result = Qel("decrypt --key-stdin a.mp3.qel b.avi.qel", "secret\n");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(ReadFile(folder_ / "a.mp3"), ReadFile(folder_ / "a.orig"));
  EXPECT_EQ(ReadFile(folder_ / "b.avi"), ReadFile(folder_ / "b.orig"));
  EXPECT_EQ(result.err, "") << "no progress bar when standard error is not a terminal";
}

// Standard output takes each chunk only once it is authenticated: a file
// damaged in its middle gives a true beginning, and nothing of the damage.
TEST_F(QelTool, DecryptingToStandardOutputStopsBeforeADamagedChunk) {
  // 160 chunks of plain data with chunk 100 damaged, so a correct run writes at most chunks 0 to
  // 99, which is 100 × kChunkSize bytes.
  constexpr std::size_t kDamagedChunk = 100;  // past the first long read
  const auto plain = PatternBytes(160 * qel::kChunkSize, 3);
  WriteFile(folder_ / "long.mp3", plain);
  ASSERT_EQ(Qel("encrypt -k key long.mp3").exit_status, 0);
  auto sealed = ReadFile(folder_ / "long.mp3.qel");
  // Flips one bit 7 bytes into sealed chunk 100, found past the header by SealedChunkOffset.
  sealed[qel::SealedChunkOffset(qel::kHeaderSize, kDamagedChunk) + 7] ^= 1;
  WriteFile(folder_ / "long.mp3.qel", sealed);
  const Result result = Qel("decrypt -k key -o - long.mp3.qel");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find("damaged"), std::string::npos) << result.err;
  ASSERT_LE(result.out.size(), kDamagedChunk * qel::kChunkSize);
  // Whatever reached standard output must equal the start of the plain file, byte for byte; the
  // lambda compares the captured chars as unsigned bytes.
  EXPECT_TRUE(std::equal(result.out.begin(), result.out.end(), plain.begin(), [](char a, std::uint8_t b) {
    return static_cast<std::uint8_t>(a) == b;
  })) << "what was written is the plain beginning";
}

// A damaged chunk is named with its plain bytes, by every command that
// reads the stream, in the middle as at the end.
TEST_F(QelTool, ADamagedChunkIsNamedWithItsBytes) {
  // 60 full chunks plus 1234 bytes. The expected ranges count a chunk as 65536 plain bytes, so
  // chunk 50 is 3276800–3342335 and the short last chunk 60 is 3932160–3933393 (60 × 65536 + 1234
  // − 1).
  const auto plain = PatternBytes(60 * qel::kChunkSize + 1234, 5);
  WriteFile(folder_ / "clip.avi", plain);
  ASSERT_EQ(Qel("encrypt -k key clip.avi").exit_status, 0);
  const auto sealed = ReadFile(folder_ / "clip.avi.qel");
  struct Case {
    const char* command;
    std::uint64_t chunk;
    const char* bytes;
  } cases[] = {
      {"verify -k key", 50, "3276800\u20133342335"},          {"decrypt -k key -o -", 50, "3276800\u20133342335"},
      {"verify -k key", 60, "3932160\u20133933393"},          {"decrypt -k key -o -", 60, "3932160\u20133933393"},
      {"decrypt -k key --force", 50, "3276800\u20133342335"}, {"decrypt -k key --force", 60, "3932160\u20133933393"},
  };
  // Each case starts again from the undamaged sealed bytes, so only one chunk is broken per run.
  // The three commands write nothing, standard output, and a replaced file target.
  for (const Case& c : cases) {
    auto damaged = sealed;
    damaged[qel::SealedChunkOffset(qel::kHeaderSize, c.chunk) + 9] ^= 1;
    WriteFile(folder_ / "clip.avi.qel", damaged);
    const Result result = Qel(std::string(c.command) + " clip.avi.qel");
    EXPECT_EQ(result.exit_status, 1) << c.command;
    // The whole message is matched, including the en dash between the byte bounds.
    EXPECT_EQ(result.err, "qel: clip.avi.qel: The protected media file is damaged: chunk " + std::to_string(c.chunk) +
                              " (bytes " + c.bytes + ") failed authentication.\n")
        << c.command;
  }
}

TEST_F(QelTool, VerifyAndInfo) {
  ASSERT_EQ(Qel("encrypt --key-file key a.mp3").exit_status, 0);
  const Result verified = Qel("verify --key-file key a.mp3.qel");
  EXPECT_EQ(verified.exit_status, 0);
  EXPECT_EQ(verified.out, "a.mp3.qel: OK, 200000 bytes\n");
  const Result info = Qel("info a.mp3.qel");
  EXPECT_EQ(info.exit_status, 0);
  EXPECT_NE(info.out.find("format version   2\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("ChaCha20-Poly1305"), std::string::npos);
  EXPECT_NE(info.out.find("scrypt N=2^15 r=8 p=1\n"), std::string::npos) << info.out;
  // The plain length and the sealed size are checked against each other from the header alone,
  // with no key.
  EXPECT_NE(info.out.find("plain length     200000 bytes, as the header says"), std::string::npos);
  EXPECT_NE(info.out.find("which fits that plain length"), std::string::npos);

  auto damaged = ReadFile(folder_ / "a.mp3.qel");
  // One bit is flipped well inside the sealed data of the 200000-byte file; verify must then exit
  // 1 and name the file.
  damaged[100000] ^= 4;
  WriteFile(folder_ / "damaged.qel", damaged);
  const Result bad = Qel("verify --key-file key damaged.qel");
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_NE(bad.err.find("damaged.qel: The protected media file is damaged"), std::string::npos) << bad.err;
}

TEST_F(QelTool, AFailedFileIsNamedAndTheOthersStillDone) {
  const Result result = Qel("encrypt --key-file key missing.mp3 a.mp3");
  EXPECT_EQ(result.exit_status, 1);
  // The missing file fails first, yet a.mp3 after it is still encrypted, and the run as a whole
  // exits 1.
  EXPECT_EQ(result.err, "qel: missing.mp3: No such file or directory\n");
  EXPECT_TRUE(std::filesystem::exists(folder_ / "a.mp3.qel"));
}

// "f3.mp3" and the like, built by appending: GCC 12 warns wrongly about
// prepending a literal to a temporary string in optimised builds.
std::string Track(int i, const char* suffix) {
  std::string name = "f";
  name += std::to_string(i);
  name += suffix;
  return name;
}

// Many files run two at a time; what each did is still told in the files'
// order, and the exit status is the same as one at a time.
TEST_F(QelTool, ManyFilesAreReportedInTheirOrder) {
  // Twelve files of 30000 + 7000·i bytes with pattern seed i; for example, f9 is 93000 bytes.
  std::string names, expected_out, expected_err;
  for (int i = 0; i < 12; ++i) {
    const std::string name = Track(i, ".mp3");
    WriteFile(folder_ / name, PatternBytes(30000 + 7000 * i, i));
    names += " " + name;
  }
  ASSERT_EQ(Qel("encrypt --key-file key" + names).exit_status, 0);
  // One key derivation per thread of the run, not per file: the salt shows it.
  std::set<qel::Salt> salts;
  for (int i = 0; i < 12; ++i) {
    const auto bytes = ReadFile(folder_ / Track(i, ".mp3.qel"));
    qel::Salt salt;
    // Copies each header's salt from offset kSaltAt, so the set can count how many distinct salts
    // there are.
    std::copy_n(bytes.begin() + qel::kSaltAt, salt.size(), salt.begin());
    salts.insert(salt);
  }
  EXPECT_LE(salts.size(), 2u);
  WriteFile(folder_ / "other", {'o', '\n'});
  // f4 is made again under another key, so verifying it with `key` must report that the key does
  // not open it.
  ASSERT_EQ(Qel("encrypt --key-file other -o f4.mp3.qel --force f4.mp3").exit_status, 0);
  auto damaged = ReadFile(folder_ / "f9.mp3.qel");
  // Five bytes from the end falls in f9's last chunk. 93000 bytes make chunk 0 (0–65535) and chunk
  // 1 (65536–92999), which is the range the message must name.
  damaged[damaged.size() - 5] ^= 1;
  WriteFile(folder_ / "f9.mp3.qel", damaged);

  std::string qels;
  for (int i = 0; i < 12; ++i) {
    const std::string name = Track(i, ".mp3.qel");
    qels += " " + name;
    // The expected outputs are built in file order: the two failures go to standard error, the OK
    // lines to standard output.
    if (i == 4) {
      expected_err +=
          "qel: " + name + ": The key does not open this protected media file, or its header has been changed.\n";
    } else if (i == 9) {
      expected_err +=
          "qel: " + name +
          ": The protected media file is damaged: chunk 1 (bytes 65536\u201392999) failed authentication.\n";
    } else {
      expected_out += name + ": OK, " + std::to_string(30000 + 7000 * i) + " bytes\n";
    }
  }
  const Result verified = Qel("verify --key-file key" + qels);
  EXPECT_EQ(verified.exit_status, 1);
  EXPECT_EQ(verified.out, expected_out);
  EXPECT_EQ(verified.err, expected_err);

  // Every plain original is renamed onto the same name "old", each replacing the one before. That
  // leaves every decrypt target free, so no --force is needed.
  for (int i = 0; i < 12; ++i) std::filesystem::rename(folder_ / Track(i, ".mp3"), folder_ / "old");
  const Result decrypted = Qel("decrypt --key-file key" + qels);
  EXPECT_EQ(decrypted.exit_status, 1);
  EXPECT_EQ(decrypted.err, expected_err);
  for (int i = 0; i < 12; ++i) {
    const std::string name = Track(i, ".mp3");
    // The two failed files leave no target behind; every other file comes back byte for byte.
    if (i == 4 || i == 9) {
      EXPECT_FALSE(std::filesystem::exists(folder_ / name)) << name;
    } else {
      EXPECT_EQ(ReadFile(folder_ / name), PatternBytes(30000 + 7000 * i, i)) << name;
    }
  }
}

// Three refusals: an existing target without --force, a decrypt source whose name lacks .qel with
// no -o, and a wrong key over an existing target.
TEST_F(QelTool, RefusesWhatWouldLoseData) {
  ASSERT_EQ(Qel("encrypt --key-file key a.mp3").exit_status, 0);
  const auto first = ReadFile(folder_ / "a.mp3.qel");
  // The second encrypt, without --force, must exit 1 and leave the first output unchanged.
  const Result again = Qel("encrypt --key-file key a.mp3");
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_EQ(again.err, "qel: a.mp3: a.mp3.qel exists already; --force replaces it\n");
  EXPECT_EQ(ReadFile(folder_ / "a.mp3.qel"), first);
  EXPECT_EQ(Qel("encrypt --force --key-file key a.mp3").exit_status, 0);

  const Result wrong_name = Qel("decrypt --key-file key b.avi");
  EXPECT_EQ(wrong_name.exit_status, 1);
  EXPECT_EQ(wrong_name.err, "qel: b.avi: the name does not end in .qel; -o names the target\n");

  // With --force but the wrong key, the existing a.mp3 must stay as it was; the target is replaced
  // only when decrypting succeeds.
  const Result wrong_key = Qel("decrypt --force --key-stdin a.mp3.qel", "not it\n");
  EXPECT_EQ(wrong_key.exit_status, 1);
  EXPECT_EQ(ReadFile(folder_ / "a.mp3"), PatternBytes(200000, 1)) << "a failed decrypt changed the target";
}

// Each way a new user trips: the exit status, the message, and the files
// left in the folder afterwards (besides the fixture's).
TEST_F(QelTool, CommandLineAsOnEveryLinuxTool) {
  // In "-fk key", the bundled -k takes the next word. "-k crlf-key" opens a file made with `key`,
  // because one CRLF is dropped. /dev/stdout and /proc/self/fd/1 count as standard output, while
  // /dev/null and /proc/self/fd/2 are refused.
  struct Case {
    std::string args, input;
    int exit_status;
    std::string out, err;  // the start of each; "" for nothing at all
    std::vector<std::string> new_files;
  } cases[] = {
      {"--help", "", 0, "Usage: qel COMMAND", "", {}},
      {"-h", "", 0, "Usage: qel COMMAND", "", {}},
      {"encrypt --help", "", 0, "Usage: qel encrypt", "", {}},
      {"help decrypt", "", 0, "Usage: qel decrypt", "", {}},
      {"--version", "", 0, "qel " QEL_VERSION "\n", "", {}},
      {"-V", "", 0, "qel ", "", {}},
      {"", "", 2, "", "qel: no command given\nTry 'qel --help'", {}},
      {"shred a.mp3", "", 2, "", "qel: unknown command 'shred'", {}},
      {"encrypt -x a.mp3", "", 2, "", "qel: unknown option '-x'\n", {}},
      {"encrypt --bogus=1 a.mp3", "", 2, "", "qel: unknown option '--bogus'\n", {}},
      {"encrypt --force=1 a.mp3", "", 2, "", "qel: option '--force' takes no value\n", {}},
      {"verify --key-stdin=yes a.mp3.qel", "", 2, "", "qel: option '--key-stdin' takes no value\n", {}},
      {"encrypt --key secret a.mp3", "", 2, "", "qel: unknown option '--key'\n", {}},
      {"encrypt a.mp3 -k", "", 2, "", "qel: option '-k' needs an argument\n", {}},
      {"encrypt a.mp3 --key-file", "", 2, "", "qel: option '--key-file' needs an argument\n", {}},
      {"encrypt", "", 2, "", "qel: no file given", {}},
      {"encrypt -k key --key-stdin a.mp3", "", 2, "", "qel: --key-file and --key-stdin", {}},
      {"encrypt -k key -o x.qel a.mp3 b.avi", "", 2, "", "qel: -o names the output of a single file", {}},
      {"encrypt -k key -o - a.mp3", "", 2, "", "qel: encrypt writes a file", {}},
      {"verify -f -k key a.mp3.qel", "", 2, "", "qel: verify writes no file", {}},
      {"info -k key a.mp3.qel", "", 2, "", "qel: info needs no key", {}},
      {"info", "", 2, "", "qel: no file given", {}},
      {"mount --help", "", 0, "Usage: qel mount", "", {}},
      {"mount -k key folder", "", 2, "", "qel: mount takes a FOLDER and a MOUNTPOINT\n", {}},
      {"mount --force -k key folder folder", "", 2, "", "qel: mount writes no file\n", {}},
      {"verify --foreground -k key a.mp3.qel", "", 2, "", "qel: --foreground is for mount\n", {}},
      {"mount -k key . folder", "", 1, "", "qel: folder: lies in .; the mount would read through itself\n", {}},
      {"mount -k key folder nowhere", "", 1, "", "qel: nowhere: No such file or directory\n", {}},
      {"mount -k key b.avi folder", "", 1, "", "qel: b.avi: Not a directory\n", {}},
      {"encrypt --key-file=key b.avi", "", 0, "", "", {"b.avi.qel"}},
      {"encrypt b.avi --key-file key", "", 0, "", "", {"b.avi.qel"}},
      {"encrypt -fk key a.mp3", "", 0, "", "", {}},
      {"encrypt -k key -o other.qel b.avi", "", 0, "", "", {"other.qel"}},
      {"encrypt -k key -- -dash.mp3", "", 0, "", "", {"-dash.mp3.qel"}},
      {"encrypt -k folder b.avi", "", 1, "", "qel: cannot read the key file folder: Is a directory\n", {}},
      {"encrypt -k nokey b.avi", "", 1, "", "qel: cannot read the key file nokey: No such file or directory\n", {}},
      {"encrypt -k empty b.avi", "", 1, "", "qel: the key is empty\n", {}},
      {"encrypt --key-stdin b.avi", "\n", 1, "", "qel: the key is empty\n", {}},
      {"encrypt -k key missing.mp3", "", 1, "", "qel: missing.mp3: No such file or directory\n", {}},
      {"encrypt -k key -o nowhere/b.qel b.avi",
       "",
       1,
       "",
       "qel: b.avi: cannot write nowhere/b.qel: The target's folder does not exist.\n",
       {}},
      {"encrypt -k key folder", "", 1, "", "qel: folder: Is a directory\n", {}},
      {"encrypt -k key pipe", "", 1, "", "qel: pipe: not a regular file\n", {}},
      {"decrypt -k key -o back.mp3 pipe", "", 1, "", "qel: pipe: not a regular file\n", {}},
      {"decrypt -k key -o - pipe", "", 1, "", "qel: pipe: not a regular file\n", {}},
      {"verify -k key pipe", "", 1, "", "qel: pipe: not a regular file\n", {}},
      {"info pipe", "", 1, "", "qel: pipe: not a regular file\n", {}},
      {"info /dev/null", "", 1, "", "qel: /dev/null: not a regular file\n", {}},
      {"decrypt -k key -o /dev/stdout a.mp3.qel", "", 0, "PLAIN", "", {}},
      {"decrypt -f -k key -o /proc/self/fd/1 a.mp3.qel", "", 0, "PLAIN", "", {}},
      {"decrypt -k key -o /dev/null a.mp3.qel",
       "",
       1,
       "",
       "qel: a.mp3.qel: cannot write /dev/null: a target under /dev is refused; '-o -' is standard output\n",
       {}},
      {"decrypt -f -k key -o /proc/self/fd/2 a.mp3.qel",
       "",
       1,
       "",
       "qel: a.mp3.qel: cannot write /proc/self/fd/2: it names a descriptor of this process; '-o -' is standard "
       "output\n",
       {}},
      {"encrypt -k key -o /dev/stdout a.mp3", "", 2, "", "qel: encrypt writes a file; '-o -' is for decrypt", {}},
      {"decrypt -k key -o - a.mp3.qel", "", 0, "PLAIN", "", {}},
      {"decrypt -k crlf-key -o - a.mp3.qel", "", 0, "PLAIN", "", {}},
      {"decrypt -k other-key -o - a.mp3.qel", "", 1, "", "qel: a.mp3.qel: The key does not open", {}},
      {"decrypt -k key -o back.mp3 a.mp3.qel", "", 0, "", "", {"back.mp3"}},
      {"verify --key-stdin a.mp3.qel", "secret\r\n", 0, "a.mp3.qel: OK, 200000 bytes\n", "", {}},
      {"verify --key-stdin a.mp3.qel", "secret\nthe rest of the input\n", 0, "a.mp3.qel: OK, 200000 bytes\n", "", {}},
      {"decrypt -k key -o - cut.mp3.qel", "", 1, "", "qel: cut.mp3.qel: ", {}},
      {"info a.mp3.qel", "", 0, "a.mp3.qel\n  format version   2", "", {}},
  };
  const auto plain_bytes = PatternBytes(200000, 1);
  const std::string plain(plain_bytes.begin(), plain_bytes.end());
  for (const Case& c : cases) {
    // Each case builds its own folder from scratch, so no case sees another's output. The folder
    // holds the key files, plain files, a subfolder, a FIFO, a.mp3.qel and a cut copy of it.
    TempFolder folder;
    WriteFile(folder / "key", {'s', 'e', 'c', 'r', 'e', 't', '\n'});
    WriteFile(folder / "crlf-key", {'s', 'e', 'c', 'r', 'e', 't', '\r', '\n'});
    WriteFile(folder / "other-key", {'o', 't', 'h', 'e', 'r'});
    WriteFile(folder / "empty", {});
    WriteFile(folder / "a.mp3", PatternBytes(200000, 1));
    WriteFile(folder / "b.avi", PatternBytes(70000, 2));
    WriteFile(folder / "-dash.mp3", PatternBytes(10, 3));
    std::filesystem::create_directory(folder / "folder");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(RunQel(folder, "encrypt -k key a.mp3").exit_status, 0);
    auto protected_bytes = ReadFile(folder / "a.mp3.qel");
    // Removing the last 100 bytes truncates the sealed file, so decrypting cut.mp3.qel must fail.
    protected_bytes.resize(protected_bytes.size() - 100);
    WriteFile(folder / "cut.mp3.qel", protected_bytes);  // fails before its first plain byte
    // The files the run should leave are those present now plus the case's new ones, sorted.
    auto expected_files = folder.Names();
    expected_files.insert(expected_files.end(), c.new_files.begin(), c.new_files.end());
    std::sort(expected_files.begin(), expected_files.end());

    const Result result = RunQel(folder, c.args, c.input);
    EXPECT_EQ(result.exit_status, c.exit_status) << c.args << ": " << result.err;
    // "PLAIN" is replaced by a.mp3's 200000 plain bytes. Output and error are compared as
    // prefixes, and an empty expectation requires the stream to be empty.
    const std::string out = c.out == "PLAIN" ? plain : c.out;
    EXPECT_EQ(result.out.substr(0, out.size()), out) << c.args;
    if (out.empty()) {
      EXPECT_EQ(result.out, "") << c.args;
    }
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err) << c.args;
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "") << c.args;
    }
    auto files = folder.Names();
    // Names starting with '.' are removed from both lists, so hidden names take no part in the
    // comparison.
    std::erase_if(files, [](const std::string& name) { return name[0] == '.'; });
    std::erase_if(expected_files, [](const std::string& name) { return name[0] == '.'; });
    EXPECT_EQ(files, expected_files) << c.args;
  }
}

// A key file's bytes are the key, NUL bytes too: no two different key files
// open the same file.
TEST_F(QelTool, EveryByteOfAKeyFileCounts) {
  // Keys that agree up to or at a NUL byte must not open each other's files: "ab\0anything"
  // against "ab", and "\0secret" against "\0" or "\0other".
  const auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  using namespace std::string_view_literals;
  WriteFile(folder_ / "nul-inside", bytes("ab\0anything"sv));
  WriteFile(folder_ / "before-nul", bytes("ab"sv));
  WriteFile(folder_ / "nul-first", bytes("\0secret"sv));
  WriteFile(folder_ / "nul-alone", bytes("\0"sv));
  WriteFile(folder_ / "nul-other", bytes("\0other"sv));
  struct Case {
    const char *encrypted_with, *opened_with;
    int exit_status;
  } cases[] = {
      {"nul-inside", "nul-inside", 0}, {"nul-inside", "before-nul", 1}, {"before-nul", "nul-inside", 1},
      {"nul-first", "nul-first", 0},   {"nul-first", "nul-alone", 1},   {"nul-first", "nul-other", 1},
  };
  for (const Case& c : cases) {
    // -f lets each case re-encrypt a.mp3 over the a.mp3.qel left by the case before.
    ASSERT_EQ(Qel(std::string("encrypt -f -k ") + c.encrypted_with + " a.mp3").exit_status, 0) << c.encrypted_with;
    const Result verified = Qel(std::string("verify -k ") + c.opened_with + " a.mp3.qel");
    EXPECT_EQ(verified.exit_status, c.exit_status) << c.encrypted_with << " opened with " << c.opened_with;
  }
}

// 64 KiB is 65536 bytes: a key file of exactly that size is accepted, and one byte more is
// refused, as is the endless /dev/zero.
TEST_F(QelTool, AKeyIsAtMost64KiB) {
  WriteFile(folder_ / "longest", std::vector<std::uint8_t>(64 * 1024, 'k'));
  WriteFile(folder_ / "too-long", std::vector<std::uint8_t>(64 * 1024 + 1, 'k'));
  // On standard input the trailing line break is dropped, leaving exactly 65536 key bytes; 65537
  // bytes without a line break are refused.
  const std::string longest_line = std::string(64 * 1024, 'k') + "\n";
  struct Case {
    std::string args, input;
    int exit_status;
    std::string err;
  } cases[] = {
      {"encrypt -k longest a.mp3", "", 0, ""},
      {"encrypt -k too-long b.avi", "", 1,
       "qel: the key file too-long is larger than 64 KiB; a key file holds one key\n"},
      {"encrypt -k /dev/zero b.avi", "", 1,
       "qel: the key file /dev/zero is larger than 64 KiB; a key file holds one key\n"},
      {"verify --key-stdin a.mp3.qel", longest_line, 0, ""},
      {"verify --key-stdin a.mp3.qel", std::string(64 * 1024 + 1, 'k'), 1, "qel: the key is longer than 64 KiB\n"},
  };
  for (const Case& c : cases) {
    const Result result = Qel(c.args, c.input);
    EXPECT_EQ(result.exit_status, c.exit_status) << c.args << ": " << result.err;
    EXPECT_EQ(result.err, c.err) << c.args;
  }
  // Both b.avi cases failed on the key, so no target may exist.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "b.avi.qel"));
}

// A failed write names the side that failed, never the source for it.
TEST_F(QelTool, AFailedWriteToStandardOutputSaysSo) {
  ASSERT_EQ(Qel("encrypt -k key a.mp3").exit_status, 0);
  // The fourth argument names /dev/full, where every write fails with ENOSPC. The message must
  // blame standard output, not a.mp3.qel.
  const Result full = RunQel(folder_, "decrypt -k key -o - a.mp3.qel", "", "/dev/full");
  EXPECT_EQ(full.exit_status, 1);
  EXPECT_EQ(full.err, "qel: a.mp3.qel: cannot write to standard output: No space left on device\n");
}

// A target that is not a regular file is refused with --force too, before
// any work; without --force nothing of the target's name is replaced.
TEST_F(QelTool, OnlyARegularFileIsReplaced) {
  // The FIFO is refused even with -f and stays a FIFO. Without -f, the dangling symlink still
  // counts as an existing target, even though std::filesystem::exists would call it absent.
  ASSERT_EQ(::mkfifo((folder_ / "a.mp3.qel").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("nowhere", (folder_ / "b.avi.qel").c_str()), 0);
  const Result fifo = Qel("encrypt -f -k key a.mp3");
  EXPECT_EQ(fifo.exit_status, 1);
  EXPECT_EQ(fifo.err, "qel: a.mp3: cannot write a.mp3.qel: The target exists and is not a regular file.\n");
  EXPECT_TRUE(std::filesystem::is_fifo(folder_ / "a.mp3.qel"));
  const Result link = Qel("encrypt -k key b.avi");
  EXPECT_EQ(link.exit_status, 1);
  EXPECT_EQ(link.err, "qel: b.avi: b.avi.qel exists already; --force replaces it\n");
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "b.avi.qel"));
}

TEST_F(QelTool, AskingForTheKeyNeedsATerminal) {
  // No key option is given and the run has no terminal to ask on, so the tool exits 1 without
  // prompting.
  const Result result = Qel("encrypt a.mp3");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find("no terminal"), std::string::npos);
}

}  // namespace

namespace {

// Returns the permission bits of the path; a failed stat leaves st zeroed and so gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Keys stored for the players are named by labels that say nothing of them,
// in files of the user's alone, and a store others can read is not used.
TEST_F(QelTool, StoredKeysAreListedByLabelAndKeptPrivate) {
  ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no keyring: the files
  // With XDG_CONFIG_HOME set and no D-Bus session, keys go to the file store under
  // $XDG_CONFIG_HOME/qel/keys.
  const std::string store = folder_ / "config/qel/keys";
  EXPECT_EQ(Qel("key list").out, "");
  // Without a LABEL, each add takes the first free key-N and prints it.
  EXPECT_EQ(Qel("key add -k key").out, "key-1\n");
  EXPECT_EQ(Qel("key add --key-stdin", "third\n").out, "key-2\n");
  EXPECT_EQ(Qel("key add --key-stdin music", "other\n").out, "music\n");
  // An existing label is refused instead of replaced, and a label holding a path fails as well.
  const Result taken = Qel("key add -k key music");
  EXPECT_EQ(taken.exit_status, 1);
  EXPECT_NE(taken.err.find("stored already"), std::string::npos) << taken.err;
  EXPECT_EQ(Qel("key add -k key ../elsewhere").exit_status, 1);

  const Result listed = Qel("key list");
  // Each listed line is label, tab and store path, in label order, and the output never contains a
  // key's bytes.
  EXPECT_EQ(listed.out, "key-1\t" + store + "\nkey-2\t" + store + "\nmusic\t" + store + "\n");
  EXPECT_EQ(listed.out.find("secret"), std::string::npos);
  EXPECT_EQ(ModeOf(store), 0700u);
  EXPECT_EQ(ModeOf(store + "/music"), 0600u);
  // A stored key is a key file: `-k` reads it back as the same key.
  EXPECT_EQ(ReadFile(store + "/key-1"), ReadFile(folder_ / "key"));

  // Removal frees key-1; removing it a second time fails.
  EXPECT_EQ(Qel("key remove key-1").exit_status, 0);
  EXPECT_EQ(Qel("key list").out, "key-2\t" + store + "\nmusic\t" + store + "\n");
  EXPECT_EQ(Qel("key remove key-1").exit_status, 1);
  // A label given up is the first free one again; no stored key is replaced.
  EXPECT_EQ(Qel("key add --key-stdin", "fourth\n").out, "key-1\n");
  EXPECT_EQ(Qel("key list").out, "key-1\t" + store + "\nkey-2\t" + store + "\nmusic\t" + store + "\n");

  ::chmod(store.c_str(), 0750);
  // Once the folder is group-readable (0750), listing the store fails as a whole.
  const Result shared = Qel("key list");
  EXPECT_EQ(shared.exit_status, 1);
  EXPECT_NE(shared.err.find("can be read by others"), std::string::npos) << shared.err;
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(QelTool, KeyLabelsAreLettersDigitsDotsUnderscoresAndDashes) {
  ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  struct Case {
    std::string label;
    bool taken;
  } cases[] = {
      {"Music_2024-best.v2", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {".hidden", false},
      {"a/b", false},
      {"a b", false},
      {"caf\xc3\xa9", false},
      {"semi;colon", false},
      {"star*", false},
  };
  // A label is taken only if it has at most 64 characters, all ASCII letters, digits, '.', '_' or
  // '-', and does not start with '.'. A refused label prints nothing and exits 1.
  for (const Case& c : cases) {
    const Result added = Qel("key add -k key '" + c.label + "'");
    EXPECT_EQ(added.exit_status, c.taken ? 0 : 1) << c.label;
    EXPECT_EQ(added.out, c.taken ? c.label + "\n" : "") << c.label;
    if (!c.taken) {
      EXPECT_NE(added.err.find("a label is letters"), std::string::npos) << c.label << ": " << added.err;
    }
  }
  const std::string store = folder_ / "config/qel/keys";
  // Only the two accepted labels were stored; the refused adds left nothing behind.
  EXPECT_EQ(Qel("key list").out, "Music_2024-best.v2\t" + store + "\n" + std::string(64, 'a') + "\t" + store + "\n");
  ::unsetenv("XDG_CONFIG_HOME");
}

// The file store is where the XDG base directories put a user's
// configuration: $XDG_CONFIG_HOME when it is absolute, else ~/.config.
TEST_F(QelTool, StoredKeysLiveInTheUsersConfigurationFolder) {
  const std::string home = folder_ / "home";
  const std::string absolute = folder_ / "xdg";
  struct Case {
    const char* xdg;  // null: unset
    std::string folder;
  } cases[] = {
      {nullptr, home + "/.config/qel/keys"},
      {"", home + "/.config/qel/keys"},
      {"relative/config", home + "/.config/qel/keys"},
      {absolute.c_str(), absolute + "/qel/keys"},
  };
  // HOME points at an empty folder, so the fallback cases must create .config/qel/keys themselves.
  std::filesystem::create_directory(home);  // without .config yet
  // HOME is saved so it can be restored after the loop; an unset HOME comes back as an empty
  // value.
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no keyring: the files
  for (const Case& c : cases) {
    if (c.xdg)
      ::setenv("XDG_CONFIG_HOME", c.xdg, 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    const Result added = Qel("key add -k key music");
    EXPECT_EQ(added.exit_status, 0) << added.err;
    EXPECT_TRUE(std::filesystem::exists(c.folder + "/music")) << (c.xdg ? c.xdg : "unset");
    // Removing the key after each case keeps the label "music" free for the next one.
    EXPECT_EQ(Qel("key remove music").exit_status, 0);
  }
  ::setenv("HOME", saved_home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
}

// Each command here has a missing, extra or unknown argument, a key option where none belongs, or
// two key options at once. Each must be a usage error: exit 2 with the --help hint.
TEST_F(QelTool, KeyCommandsTakeWhatTheyNeed) {
  ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
  for (const char* args : {"key", "key frob", "key list extra", "key remove", "key remove a b", "key add a b",
                           "key list -k key", "key add -f -k key", "key add -k key --key-stdin"}) {
    const Result result = Qel(args);
    EXPECT_EQ(result.exit_status, 2) << args;
    EXPECT_NE(result.err.find("Try 'qel --help'"), std::string::npos) << args;
  }
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace

// Two users: one protects for the other's recipient without any shared
// secret; the other opens with the stored identity, asked for no key.
class QelRecipients : public QelTool {
 protected:
  void SetUp() override {
    QelTool::SetUp();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no keyring: the files
  }
  // Clears the last user's XDG_CONFIG_HOME so later tests start without it.
  void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

  // Points XDG_CONFIG_HOME at folder_/user, giving each named user a separate file store.
  Result As(const char* user, const std::string& args) {
    ::setenv("XDG_CONFIG_HOME", (folder_ / user).c_str(), 1);
    return Qel(args);
  }
};

TEST_F(QelRecipients, ProtectForARecipientAndOpenWithTheStoredIdentity) {
  const Result made = As("owner", "keygen mine");
  ASSERT_EQ(made.exit_status, 0) << made.err;
  // Keygen prints the recipient on its first line, which must start with qel1. No QEL-IDENTITY
  // text may appear on either stream.
  const std::string recipient = made.out.substr(0, made.out.find('\n'));
  ASSERT_EQ(recipient.rfind("qel1", 0), 0u) << made.out;
  EXPECT_EQ((made.out + made.err).find("QEL-IDENTITY"), std::string::npos) << "the secret was shown";

  // No terminal, no key option: only the recipient can make this work.
  ASSERT_EQ(As("sender", "encrypt -r " + recipient + " a.mp3").exit_status, 0);
  const Result owner = As("owner", "decrypt -o a.out a.mp3.qel");
  EXPECT_EQ(owner.exit_status, 0) << owner.err;
  EXPECT_EQ(ReadFile(folder_ / "a.out"), ReadFile(folder_ / "a.mp3"));
  // The sender holds neither the identity nor a key, so verify fails. Info still names the
  // recipient and, with no key-text stanza, shows no key derivation line.
  EXPECT_EQ(As("sender", "verify a.mp3.qel").exit_status, 1);
  const Result info = As("sender", "info a.mp3.qel");
  EXPECT_NE(info.out.find("recipient " + recipient), std::string::npos) << info.out;
  EXPECT_EQ(info.out.find("key derivation"), std::string::npos) << "no key-text stanza: " << info.out;

  // Beside a key text, from a recipients file: both open it.
  WriteFile(folder_ / "recipients", [&] {
    // A comment line and a blank line come before the recipient, to check that -R skips both.
    const std::string text = "# the owner\n\n" + recipient + "\n";
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }());
  // With -k and -R together, the file gets both ways in: the key for the sender and the identity
  // for the owner. Info shows the key derivation line again.
  ASSERT_EQ(As("sender", "encrypt -f -k key -R recipients b.avi").exit_status, 0);
  EXPECT_EQ(As("sender", "verify -k key b.avi.qel").exit_status, 0);
  EXPECT_EQ(As("owner", "verify b.avi.qel").exit_status, 0);
  EXPECT_NE(As("sender", "info b.avi.qel").out.find("key derivation"), std::string::npos);
}

TEST_F(QelRecipients, AMistypedRecipientIsRefused) {
  const std::string recipient = As("owner", "keygen").out.substr(0, 62);
  ASSERT_EQ(recipient.rfind("qel1", 0), 0u);
  // One character is changed in the middle and one at the end; swapping 'q' and 'p' makes sure the
  // character really differs. Either typo must be a usage error (exit 2) that writes nothing.
  for (const std::size_t at : {std::size_t{10}, recipient.size() - 1}) {
    std::string typo = recipient;
    typo[at] = typo[at] == 'q' ? 'p' : 'q';
    const Result refused = As("sender", "encrypt -r " + typo + " a.mp3");
    EXPECT_EQ(refused.exit_status, 2) << at;
    EXPECT_NE(refused.err.find("is not a recipient"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "a.mp3.qel")) << at;
  }
}
