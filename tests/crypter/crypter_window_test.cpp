/*
 * Drives the Crypter main window without a real dialog: a chooser hook answers each file request,
 * the button handlers run a job to its end, and the label, progress bar, buttons and written files
 * are checked afterwards. A probe struct reaches the form's job so tests can read its lock and
 * running flag or make one. Settings tests write the config files under XDG_CONFIG_HOME and check
 * the key field and any refusal message. Failure cases compare the exact status line, a throwing
 * crypter subclass checks that an exception on the worker ends only its job, and the dialog set-up
 * and the naming rule are checked on their own.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QSettings>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>

#include "com/activation.h"
#include "crypter/TCrypter.h"
#include "crypter/TFrmMain.h"
#include "tests/support/key_field_checks.h"
#include "tests/support/message_box_watch.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_names.h"
#include "ui/key_setting.h"

// Reads the form's job directly: JobLock gives null and Holds gives false while no job exists, and
// Job makes a job on demand, which the worker test needs before any button was clicked.
struct TFrmMainProbe {
  static std::recursive_mutex* JobLock(TFrmMain& form) { return form.FJob ? &form.FJob->JobLock : nullptr; }
  static bool Holds(TFrmMain& form) { return form.FJob && form.FJob->FCrypto; }
  static TCryptoJob& Job(TFrmMain& form) {
    if (!form.FJob) form.FJob = std::make_unique<TCryptoJob>();
    return *form.FJob;
  }
};

namespace {

using qel_test::PatternBytes;
using qel_test::ReadFile;
using qel_test::TempFolder;
using qel_test::WriteFile;

// A description and its patterns joined by '|'; the encrypt filter is expected as two such pairs,
// which the chooser receives as two dialog filters.
constexpr char kMediaFilter[] = "*.mp3;*.mpeg;*.mpg;*.avi|*.mp3;*.mpeg;*.mpg;*.avi";

class CrypterWindow : public ::testing::Test {
 protected:
  // The dialog answers with `path`, or cancels when it is empty; `during`
  // runs on the UI thread once the job's first turn processes messages.
  void Choose(const std::string& path, std::function<void()> during = {}) {
    // Records each call's filters and starting folder so tests can check what the form passed; the
    // zero-delay timer makes `during` run only when the job's loop processes events. An empty path
    // answers nullopt, the same as a cancelled dialog.
    form_.OpenDialog1.SetChooser(
        [=, this](QWidget*, const QStringList& filters, const QString& folder) -> std::optional<QString> {
          seen_filters_ = filters;
          seen_folders_ << folder;
          if (during) QTimer::singleShot(0, during);
          if (path.empty()) return std::nullopt;
          return QString::fromStdString(path);
        });
  }
  std::string State() const { return form_.LblState->text().toStdString(); }

  TempFolder folder_;
  TFrmMain form_;
  QStringList seen_filters_;
  QStringList seen_folders_;
};

std::string Finished(const char* verb, std::size_t bytes) {
  // Both counts are the size in KiB rounded up, e.g. 5000 bytes gives "finished  5/5", with two
  // spaces after the verb.
  const auto kib = std::to_string((bytes + 1023) / 1024);
  return std::string(verb) + " finished  " + kib + "/" + kib;
}

// Writes `text` as the setting defaultKey of ~/.config/qel/FILE.conf, or
// removes that file for nothing.
void SetDefaultKey(const char* file, const char* text) {
  QSettings settings("qel", file);
  if (text)
    settings.setValue("defaultKey", text);
  else
    settings.remove("defaultKey");
}

// Both programs start with the key of the file they share; a key kept in a
// program's own file, as earlier versions kept it, is still found.
TEST(DefaultKey, BothProgramsShareOneSetting) {
  struct Case {
    const char *shared, *crypter, *player;
    const char *crypter_key, *player_key;
  } cases[] = {
      {nullptr, nullptr, nullptr, kZRCryptoDemoKey, kZRCryptoDemoKey},
      {"shared key", nullptr, nullptr, "shared key", "shared key"},
      {"shared key", "old crypter key", "old player key", "shared key", "shared key"},
      {nullptr, "old crypter key", nullptr, "old crypter key", kZRCryptoDemoKey},
  };
  // Each case writes all three files, so nothing from an earlier case survives; the rows show the
  // shared file winning over both old ones and an old file serving only its own program, the
  // player falling back to the demo key.
  for (const Case& c : cases) {
    SetDefaultKey("qel", c.shared);
    SetDefaultKey("Crypter", c.crypter);
    SetDefaultKey("QEL_Player", c.player);
    EXPECT_EQ(DefaultKeyText("Crypter").toStdString(), c.crypter_key);
    EXPECT_EQ(DefaultKeyText("QEL_Player").toStdString(), c.player_key);
    // The form reads the setting when it is built, so its key field must match DefaultKeyText for
    // Crypter.
    const TFrmMain form;
    EXPECT_EQ(form.EdtKey->text().toStdString(), c.crypter_key);
  }
  for (const char* file : {"qel", "Crypter", "QEL_Player"}) SetDefaultKey(file, nullptr);
}

// Writes `text` as the whole of ~/.config/qel/NAME.conf, or removes that file
// for nothing.
void WriteSettingsFile(const std::string& name, const std::string* text) {
  // Written with plain file I/O rather than QSettings, so the file holds exactly the case's bytes,
  // invalid UTF-8 and "\r\n" included; XDG_CONFIG_HOME must be set.
  const std::filesystem::path file = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "qel" / (name + ".conf");
  std::filesystem::remove(file);
  if (!text) return;
  std::filesystem::create_directories(file.parent_path());
  // Binary mode keeps "\r\n" as two bytes and adds no line ending, so the last-line and over-long
  // cases end without one.
  std::ofstream(file, std::ios::binary) << *text;
}

// The key is the text after "defaultKey=" to the end of its line, byte for
// byte, in the shared file and in a program's old one alike; one that
// cannot be taken whole is refused, naming the file and the line, and the
// field starts with the demo key.
TEST(DefaultKey, IsTheTextOfItsLineOrRefused) {
  const struct {
    const char* what;
    const char* file;
    std::string text;
    const char* key;
    // The 1-based line the message names, e.g. 3 for "not UTF-8", whose key line follows
    // "[General]" and "other=1".
    int refused_line;  // 0: taken
  } cases[] = {
      {"a comma", "qel", "defaultKey=a, b\n", "a, b", 0},
      {"a semicolon", "qel", "defaultKey=pass;word\n", "pass;word", 0},
      {"spaces at both ends", "qel", "[General]\ndefaultKey=  spaced key  \n", "  spaced key  ", 0},
      {"a backslash escape", "qel", "defaultKey=\\x41\n", "\\x41", 0},
      {"a plain key on the last line", "qel", "defaultKey=cl\xc3\xa9 plain", "cl\xc3\xa9 plain", 0},
      {"the old file's", "Crypter", "defaultKey=a, b\n", "a, b", 0},
      {"not UTF-8", "qel", "[General]\nother=1\ndefaultKey=caf\xe9\n", kZRCryptoDemoKey, 3},
      {"a line break of two bytes", "qel", "defaultKey=key\r\n", kZRCryptoDemoKey, 1},
      {"set twice", "qel", "defaultKey=one\ndefaultKey=two\n", kZRCryptoDemoKey, 2},
      {"spaced around its name", "qel", "defaultKey = key\n", kZRCryptoDemoKey, 1},
      {"the old file's, not UTF-8", "Crypter", "\ndefaultKey=\xff\n", kZRCryptoDemoKey, 2},
      {"longer than the field takes", "qel", "defaultKey=" + std::string(32768, 'k'), kZRCryptoDemoKey, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the case's own file exists, so a key from the other file cannot mask the one under
    // test.
    for (const char* file : {"qel", "Crypter"})
      WriteSettingsFile(file, file == std::string(c.file) ? &c.text : nullptr);
    // The watch catches any message box shown while the form below is constructed, so no user has
    // to dismiss it.
    const qel_test::MessageBoxWatch watch;
    const TFrmMain form;
    EXPECT_EQ(form.EdtKey->text().toUtf8().toStdString(), c.key);
    EXPECT_EQ(watch.message().shown, c.refused_line != 0);
    if (!c.refused_line) continue;
    const std::string file = std::string(std::getenv("XDG_CONFIG_HOME")) + "/qel/" + c.file + ".conf";
    // The message must name the full file path followed by ", line N,".
    EXPECT_NE(watch.message().text.find(file + ", line " + std::to_string(c.refused_line) + ","), std::string::npos)
        << watch.message().text;
    EXPECT_EQ(watch.message().icon, QMessageBox::Critical);
    EXPECT_EQ(watch.message().title, "Crypter");
  }
  for (const char* file : {"qel", "Crypter"}) WriteSettingsFile(file, nullptr);
}

TEST_F(CrypterWindow, StartsReady) {
  EXPECT_EQ(form_.windowTitle().toStdString(), "QEL Crypter Demo");
  EXPECT_EQ(form_.size(), QSize(328, 157));
  EXPECT_EQ(State(), "Ready");
  // With no settings file left by the earlier tests, the field holds the built-in default key.
  EXPECT_EQ(form_.EdtKey->text().toStdString(), "7d90c4e1b35af28e06c9d14f7ab352e8");
  EXPECT_EQ(form_.BtnEncrypt->geometry(), QRect(16, 16, 113, 25));
  EXPECT_EQ(form_.BtnDecrypt->geometry(), QRect(192, 16, 121, 25));
  EXPECT_EQ(form_.EdtKey->geometry(), QRect(64, 56, 233, 21));
  EXPECT_EQ(form_.EdtKey->accessibleName().toStdString(), "Key");
  EXPECT_EQ(form_.ProgressBar1->geometry(), QRect(16, 96, 297, 17));
  EXPECT_EQ(form_.ProgressBar1->maximum(), 100);
  EXPECT_EQ(form_.ProgressBar1->value(), 0);
  EXPECT_EQ(form_.LblStateConst->pos(), QPoint(16, 120));
  EXPECT_EQ(form_.LblState->pos(), QPoint(48, 120));
}

TEST_F(CrypterWindow, KeyFieldMasksTheKeyAndShowsItOnRequest) { qel_test::ExpectMaskedWithShowAction(form_.EdtKey); }

TEST_F(CrypterWindow, EncryptThenDecryptGivesBackTheSameFile) {
  const auto media = ReadFile(std::string(QEL_TEST_MEDIA) + "/clip.avi");
  WriteFile(folder_ / "clip.avi", media);

  Choose(folder_ / "clip.avi");
  form_.BtnEncryptClick();
  // Encrypting offers the media filter twice and decrypting only the .qel one; each is shown as
  // its text followed by its patterns in parentheses, with ';' turned into spaces.
  EXPECT_EQ(seen_filters_, QStringList({"*.mp3;*.mpeg;*.mpg;*.avi (*.mp3 *.mpeg *.mpg *.avi)",
                                        "*.mp3;*.mpeg;*.mpg;*.avi (*.mp3 *.mpeg *.mpg *.avi)"}));
  EXPECT_EQ(form_.OpenDialog1.Filter.toStdString(), std::string(kMediaFilter) + "|" + kMediaFilter);
  EXPECT_EQ(State(), Finished("Encrypting", media.size()));
  EXPECT_EQ(form_.ProgressBar1->value(), form_.ProgressBar1->maximum());
  EXPECT_EQ(form_.ProgressBar1->maximum(), static_cast<int>((media.size() + 1023) / 1024));
  // Once the job ends the form no longer keeps the crypto object.
  EXPECT_FALSE(TFrmMainProbe::Holds(form_));

  std::filesystem::remove(folder_ / "clip.avi");
  Choose(folder_ / "clip.avi.qel");
  form_.BtnDecryptClick();
  EXPECT_EQ(seen_filters_, QStringList({"*.qel (*.qel)"}));
  EXPECT_EQ(State(), Finished("Decrypting", media.size()));
  EXPECT_EQ(ReadFile(folder_ / "clip.avi"), media);
  EXPECT_TRUE(form_.BtnEncrypt->isEnabled());
  EXPECT_TRUE(form_.BtnDecrypt->isEnabled());
}

// The key is the field's text as UTF-8, as the format defines it: what
// the component takes from other programs with those bytes.
TEST_F(CrypterWindow, TheKeyIsTheFieldsTextInUtf8) {
  // Non-ASCII characters given as their UTF-8 bytes; decrypting with the same bytes through a
  // separate component instance shows the window passed exactly these.
  constexpr char kUtf8Key[] = "cl\xc3\xa9 \xe2\x9c\x93";
  WriteFile(folder_ / "clip.mp3", PatternBytes(5000));
  form_.EdtKey->setText(QString::fromUtf8(kUtf8Key));
  ASSERT_EQ(form_.EdtKey->echoMode(), QLineEdit::Password);
  Choose(folder_ / "clip.mp3");
  form_.BtnEncryptClick();
  ASSERT_EQ(State(), Finished("Encrypting", 5000));

  ComRef<IUnknown> component;
  ASSERT_EQ(CoCreateInstance(CLSID_ZRCryptoSource, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, component.PutVoid()),
            S_OK);
  ComRef<IZRCryptoSourceControl> control;
  ASSERT_EQ(component.As(control), S_OK);
  const std::string qel = folder_ / "clip.mp3.qel";
  EXPECT_EQ(control->DecryptFile(kUtf8Key, qel.c_str(), (folder_ / "back.mp3").c_str()), S_OK);
  EXPECT_EQ(ReadFile(folder_ / "back.mp3"), PatternBytes(5000));
}

TEST_F(CrypterWindow, SecondJobSharesTheLockAndShowsItsOwnCounts) {
  WriteFile(folder_ / "big.mpg", PatternBytes(3 << 20));
  WriteFile(folder_ / "small.mp3", PatternBytes(5000));
  EXPECT_EQ(TFrmMainProbe::JobLock(form_), nullptr);
  Choose(folder_ / "big.mpg");
  form_.BtnEncryptClick();
  std::recursive_mutex* first_lock = TFrmMainProbe::JobLock(form_);
  ASSERT_NE(first_lock, nullptr);
  std::string state_when_second_began;
  Choose(folder_ / "small.mp3", [&] { state_when_second_began = State(); });
  form_.BtnEncryptClick();
  // The form keeps one job across runs, so the second encryption reuses the first one's lock
  // object.
  EXPECT_EQ(TFrmMainProbe::JobLock(form_), first_lock);
  // Until its first poll, the second job shows the first one's finished line.
  EXPECT_EQ(state_when_second_began, Finished("Encrypting", 3 << 20));
  EXPECT_EQ(State(), Finished("Encrypting", 5000));
}

// The drive loop processes messages while it holds the job's lock; a
// handler it runs that asks for the job's state takes the lock again.
TEST_F(CrypterWindow, AHandlerRunDuringATurnMayReadTheJobUnderItsLock) {
  WriteFile(folder_ / "a.mp3", PatternBytes(1 << 20));
  bool running = false;
  Choose(folder_ / "a.mp3", [&] {
    // The drive loop already holds this recursive mutex on the same thread, so locking it again
    // succeeds instead of deadlocking.
    std::lock_guard hold(*TFrmMainProbe::JobLock(form_));
    running = TFrmMainProbe::Job(form_).FRunning;
  });
  form_.BtnEncryptClick();
  EXPECT_TRUE(running);
  EXPECT_EQ(State(), Finished("Encrypting", 1 << 20));
}

TEST_F(CrypterWindow, CancellingChangesNothing) {
  form_.ProgressBar1->setRange(0, 50);
  form_.ProgressBar1->setValue(20);
  // An empty answer cancels both handlers before they touch the label, the progress bar or the
  // folder.
  Choose("");
  form_.BtnEncryptClick();
  form_.BtnDecryptClick();
  EXPECT_EQ(State(), "Ready");
  EXPECT_EQ(form_.ProgressBar1->maximum(), 50);
  EXPECT_EQ(form_.ProgressBar1->value(), 20);
  EXPECT_TRUE(form_.BtnEncrypt->isEnabled());
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{});
}

TEST_F(CrypterWindow, ButtonsAreDisabledAndTheKeyIsFixedWhileAJobRuns) {
  WriteFile(folder_ / "a.mp3", PatternBytes(2 << 20));
  bool encrypt_enabled = true, decrypt_enabled = true;
  Choose(folder_ / "a.mp3", [&] {
    encrypt_enabled = form_.BtnEncrypt->isEnabled();
    decrypt_enabled = form_.BtnDecrypt->isEnabled();
    // Typed while the job runs; decrypting below with the starting key succeeds only if the job
    // kept the key it began with.
    form_.EdtKey->setText("typed during the job");
  });
  form_.BtnEncryptClick();
  EXPECT_FALSE(encrypt_enabled);
  EXPECT_FALSE(decrypt_enabled);
  // The job used the key as it stood when it started.
  form_.EdtKey->setText("7d90c4e1b35af28e06c9d14f7ab352e8");
  std::filesystem::rename(folder_ / "a.mp3", folder_ / "original.mp3");
  Choose(folder_ / "a.mp3.qel");
  form_.BtnDecryptClick();
  EXPECT_EQ(ReadFile(folder_ / "a.mp3"), PatternBytes(2 << 20));
}

// The window stays up through the job, following it, and closes after.
TEST_F(CrypterWindow, CloseRequestLetsTheJobFinish) {
  WriteFile(folder_ / "a.avi", PatternBytes(4 << 20));
  form_.show();
  bool visible_after_close = false;
  Choose(folder_ / "a.avi", [&] {
    form_.close();
    // Queued behind the close, this runs while the job is still going and sees the window still
    // shown with its button disabled.
    QTimer::singleShot(0, [&] { visible_after_close = form_.isVisible() && !form_.BtnEncrypt->isEnabled(); });
  });
  form_.BtnEncryptClick();
  EXPECT_TRUE(visible_after_close);
  EXPECT_FALSE(form_.isVisible());
  EXPECT_EQ(State(), Finished("Encrypting", 4 << 20));
  // 108 + 4194304 + 1024 = 4195436 bytes.
  EXPECT_EQ(std::filesystem::file_size(folder_ / "a.avi.qel"),
            108u + (4u << 20) + 64u * 16u);  // header, plain bytes, tags
}

// In the application's own message loop, as the program runs: a close
// request during a job lets the job finish, and then the program ends.
TEST_F(CrypterWindow, ProgramEndsAfterTheJobWhenClosedDuringIt) {
  WriteFile(folder_ / "a.avi", PatternBytes(4 << 20));
  form_.show();
  Choose(folder_ / "a.avi", [&] { form_.close(); });
  QTimer::singleShot(0, [&] { form_.BtnEncrypt->click(); });
  // If the loop is still running after 20 seconds, it exits with 2, so the check below fails
  // instead of hanging.
  QTimer::singleShot(20000, [] { QApplication::exit(2); });  // the close did not end the loop
  // exec returns 0 only when the deferred close after the job ends the loop.
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_EQ(State(), Finished("Encrypting", 4 << 20));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "a.avi.qel"));
}

struct FailureCase {
  const char* what;
  bool encrypt;
  const char* source;  // in the test folder, or as it stands when it begins with '@'
  const char* expected;
};

class CrypterFailures : public CrypterWindow, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CrypterFailures, ShowTheFailureAndWriteNothing) {
  const FailureCase& c = GetParam();
  WriteFile(folder_ / "good.mp3", PatternBytes(100000));
  Choose(folder_ / "good.mp3");
  form_.BtnEncryptClick();
  auto damaged = ReadFile(folder_ / "good.mp3.qel");
  // Offset 5000 lies past the 108-byte header inside a chunk, so the key opens the file and the
  // failure is damage, not a wrong key.
  damaged[5000] ^= 1;
  WriteFile(folder_ / "damaged.mp3.qel", damaged);
  form_.ProgressBar1->setRange(0, 77);
  form_.ProgressBar1->setValue(33);
  // A failed job must leave exactly these names in the folder.
  const auto before = folder_.Names();

  TempFolder registration;
  if (std::string(c.what) == "component not registered") {
    WriteFile(registration / "empty.conf", {});
    SetClassRegistration(registration / "empty.conf");
  }
  if (std::string(c.what) == "wrong key") form_.EdtKey->setText("not the key");
  // A source beginning with '@' is used as written, e.g. "@a.qe" gives the relative name "a.qe".
  const std::string source = c.source[0] == '@' ? std::string(c.source + 1) : folder_ / c.source;
  Choose(source);
  c.encrypt ? form_.BtnEncryptClick() : form_.BtnDecryptClick();
  SetClassRegistration(DefaultClassRegistration());

  EXPECT_EQ(State(), c.expected);
  // The whole line can be read in the window as it is, and as a tool tip.
  EXPECT_EQ(form_.LblState->toolTip().toStdString(), c.expected);
  const QRect label = form_.LblState->geometry();
  EXPECT_TRUE(form_.rect().contains(label))
      << label.x() << "," << label.y() << " " << label.width() << "x" << label.height();
  // The height the label needs at its width must fit its actual height, or a wrapped message would
  // be clipped.
  EXPECT_LE(form_.LblState->heightForWidth(label.width()), label.height()) << "the line is cut";
  EXPECT_EQ(folder_.Names(), before);
  if (std::string(c.what) == "component not registered") {
    // Activation fails before any poll, so the bar keeps the 77 and 33 set above.
    EXPECT_EQ(form_.ProgressBar1->maximum(), 77);  // never polled
    EXPECT_EQ(form_.ProgressBar1->value(), 33);
  }
  EXPECT_TRUE(form_.BtnEncrypt->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CrypterFailures,
    ::testing::Values(
        FailureCase{"component not registered", true, "good.mp3",
                    "Encrypting failed: Class not registered. ($80040154)"},
        FailureCase{"wrong key", false, "good.mp3.qel",
                    "Decrypting failed: The key does not open this protected media file, or its header has been "
                    "changed. ($8004A003)"},
        FailureCase{"corrupt file", false, "damaged.mp3.qel",
                    "Decrypting failed: The protected media file is damaged: part of it failed authentication. "
                    "($8004A004)"},
        FailureCase{"too short a name", false, "@a.qe",
                    "Decrypting failed: The name \"a.qe\" is too short: decrypting takes off its last four "
                    "characters. ($8004A00A)"},
        FailureCase{"too short a file name", false, "ab",
                    "Decrypting failed: The name \"ab\" is too short: decrypting takes off its last four "
                    "characters. ($8004A00A)"},
        FailureCase{"nothing before .qel", false, ".qel",
                    "Decrypting failed: The name \".qel\" has nothing before .qel. ($8004A00A)"},
        FailureCase{"missing source", true, "gone.mp3",
                    "Encrypting failed: The system cannot find the file specified. ($80070002)"}),
    [](const auto& info) { return qel_test::TestName(info.param.what); });

// A job that throws what nobody expects (no memory, a library's error) ends
// as a failed job: the program goes on and the window can start another.
class ThrowingCrypter : public TCrypter {
 public:
  // Only RunJob is overridden, so the handling TCrypter applies to whatever RunJob throws is what
  // the test checks.
  ThrowingCrypter(TFrmMain* form, std::function<void()> fault) : TCrypter(true, form), fault_(std::move(fault)) {}

 protected:
  JobOutcome RunJob() override {
    fault_();
    return {};
  }

 private:
  std::function<void()> fault_;
};

TEST_F(CrypterWindow, AnyErrorOnTheWorkerEndsOnlyTheJob) {
  struct Case {
    const char* what;
    std::function<void()> fault;
    HRESULT status;
  } cases[] = {
      {"no memory", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
      {"a library's error", [] { throw std::runtime_error("bad thing"); }, E_FAIL},
      {"not even an exception", [] { throw 42; }, E_FAIL},
  };
  for (const Case& c : cases) {
    TCryptoJob& job = TFrmMainProbe::Job(form_);
    // Begin marks the job running; the worker's thread runs RunJob, and WaitForThread returns once
    // it has ended, after which the outcome must map bad_alloc to E_OUTOFMEMORY and any other
    // throw, even a non-exception, to E_FAIL with some text.
    job.Begin(true);
    ThrowingCrypter worker(&form_, c.fault);
    worker.start();
    job.WaitForThread();
    EXPECT_FALSE(job.FRunning) << c.what;
    EXPECT_EQ(job.FOutcome.status, c.status) << c.what;
    EXPECT_FALSE(job.FOutcome.text.isEmpty()) << c.what;
  }
  // After three failed jobs a normal job must still run to its finished line.
  WriteFile(folder_ / "after.mp3", PatternBytes(1000));
  Choose(folder_ / "after.mp3");
  form_.BtnEncryptClick();
  EXPECT_EQ(State(), Finished("Encrypting", 1000));
}

TEST_F(CrypterWindow, TheDialogStartsWhereTheLastFileWasChosen) {
  std::filesystem::create_directory(folder_ / "clips");
  WriteFile(folder_ / "clips/a.mp3", PatternBytes(100));
  Choose(folder_ / "clips/a.mp3");
  form_.BtnEncryptClick();
  Choose(folder_ / "clips/a.mp3.qel");
  form_.BtnDecryptClick();
  Choose("");
  form_.BtnEncryptClick();
  // The first dialog starts in an empty folder; each later one starts where the last file was
  // chosen, and the cancelled dialog still records its start.
  EXPECT_EQ(seen_folders_,
            QStringList({"", QString::fromStdString(folder_ / "clips"), QString::fromStdString(folder_ / "clips")}));
}

TEST(OpenDialog, ShowsEachFilterAsItsPatternsAndStartsInTheFolder) {
  QFileDialog dialog;
  TOpenDialog::Configure(dialog, {"*.qel (*.qel)"}, "/tmp");
  // Without this option the type entry would repeat the patterns after the filter text.
  EXPECT_TRUE(dialog.testOption(QFileDialog::HideNameFilterDetails)) << "the type entry would read *.qel (*.qel)";
  EXPECT_EQ(dialog.nameFilters(), QStringList({"*.qel (*.qel)"}));
  EXPECT_EQ(dialog.directory().absolutePath().toStdString(), "/tmp");
  EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
}

// Both ways of confirming a name agree: one outside the filter is not taken.
TEST(OpenDialog, TakesOnlyAFileItsFiltersShow) {
  TempFolder folder;
  struct Case {
    const char* name;
    bool taken;
  } cases[] = {{"clip.avi.qel", true}, {"CLIP.QEL", true}, {"clip.avi", false}, {"clip.qel.part", false}};
  for (const Case& c : cases) {
    WriteFile(folder / c.name, PatternBytes(10));
    TFilteredFileDialog dialog;
    TOpenDialog::Configure(dialog, {"*.qel (*.qel)"}, QString::fromStdString(folder.path().string()));
    // Selecting and then accepting follows the same path as confirming by the Return key or the
    // Open button.
    dialog.selectFile(QString::fromStdString(folder / c.name));
    dialog.accept();
    EXPECT_EQ(dialog.result() == QDialog::Accepted, c.taken) << c.name;
  }
}

TEST(TargetPath, FollowsTheNamingRule) {
  struct Case {
    bool encrypt;
    const char* source;
    const char* target;
  } cases[] = {
      {true, "/media/clip.avi", "/media/clip.avi.qel"},
      {false, "/media/clip.avi.qel", "/media/clip.avi"},
      {false, "/media/clip.avi.enc", "/media/clip.avi"},  // the last four characters, whatever they are
      {false, "/media/Grüße.mp3.qel", "/media/Grüße.mp3"},
      {false, "a.qe", ""},
      {false, "abcde", "a"},
      // The target always lies in the source's folder: a name of four
      // characters or fewer has no target.
      {false, "names/nn/ab", ""},
      {false, "names/n3/abc", ""},
      {false, "/media/.qel", ""},
      {false, "/media/x.qel", "/media/x"},
  };
  for (const Case& c : cases) {
    // fromUtf8 keeps the non-ASCII name intact, so the target compares byte for byte.
    EXPECT_EQ(TCrypter::TargetPath(c.encrypt, QString::fromUtf8(c.source)).toStdString(), c.target) << c.source;
  }
}

}  // namespace
