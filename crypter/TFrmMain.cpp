/*
 * Builds a fixed-size window with a direction button for each way, a key field, a progress bar and
 * a state label, and runs each job from inside the click handler. RunJob asks for a file, disables
 * the buttons, begins the shared TCryptoJob and starts a TCrypter. It then loops: each DriveTurn
 * takes JobLock, handles pending events and polls the published control reference for progress,
 * and WaitForEnd sleeps between turns outside the lock. When the running flag clears, the outcome
 * is shown, the worker is destroyed before its control reference is dropped, and any close
 * deferred by closeEvent is carried out.
 */
#include "crypter/TFrmMain.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <utility>

#include "com/hresult.h"
#include "crypter/TCrypter.h"
#include "ui/application.h"
#include "ui/form_style.h"
#include "ui/key_field.h"
#include "ui/key_setting.h"

namespace {

const QString kMediaFilter = "*.mp3;*.mpeg;*.mpg;*.avi|*.mp3;*.mpeg;*.mpg;*.avi";
// Between turns the window waits this long for the worker, outside the lock.
constexpr std::chrono::milliseconds kTurnWait{16};

// Counts(3, 10) gives "3/10".
QString Counts(std::int32_t done, std::int32_t total) { return QString::number(done) + "/" + QString::number(total); }

template <class Control>
Control* Place(QWidget* parent, int left, int top, int width, int height) {
  // Created with `parent`, so the window owns and deletes each control.
  auto* control = new Control(parent);
  control->setGeometry(left, top, width, height);
  return control;
}

}  // namespace

TFrmMain::TFrmMain() {
  setWindowTitle("QEL Crypter Demo");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(328, 157);
  ApplyFormStyle(this);

  BtnEncrypt = Place<QPushButton>(this, 16, 16, 113, 25);
  BtnEncrypt->setText("Encrypt");
  BtnDecrypt = Place<QPushButton>(this, 192, 16, 121, 25);
  BtnDecrypt->setText("Decrypt");
  LblKey = PlaceLabel(this, 32, 56, "Key:");
  EdtKey = Place<QLineEdit>(this, 64, 56, 233, 21);
  EdtKey->setText(DefaultKeyText("Crypter"));
  EdtKey->setAccessibleName("Key");
  MaskKeyField(EdtKey);
  ProgressBar1 = Place<QProgressBar>(this, 16, 96, 297, 17);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  LblStateConst = PlaceLabel(this, 16, 120, "State:");
  LblState = PlaceLabel(this, 48, 120, "Ready");
  LblState->setWordWrap(true);
  LblState->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  setTabOrder(BtnEncrypt, BtnDecrypt);
  setTabOrder(BtnDecrypt, ProgressBar1);
  setTabOrder(ProgressBar1, EdtKey);

  connect(BtnEncrypt, &QPushButton::clicked, this, Guarded([this] { BtnEncryptClick(); }));
  connect(BtnDecrypt, &QPushButton::clicked, this, Guarded([this] { BtnDecryptClick(); }));
  FormCreate();
}

TFrmMain::~TFrmMain() { FormDestroy(); }

// Qt paints every widget through a back buffer; keep it that way.
void TFrmMain::FormCreate() { setAttribute(Qt::WA_PaintOnScreen, false); }

void TFrmMain::FormDestroy() { FJob.reset(); }

void TFrmMain::BtnEncryptClick() {
  RunJob({kMediaFilter + "|" + kMediaFilter, true, "Encrypting....  ", "Encrypting finished  ", "Encrypting failed: "});
}

void TFrmMain::BtnDecryptClick() {
  RunJob({"*.qel|*.qel", false, "Decrypting....  ", "Decrypting finished  ", "Decrypting failed: "});
}

void TFrmMain::RunJob(const Job& job) {
  OpenDialog1.Filter = job.filter;
  // A cancelled dialog leaves everything as it was, and no job begins.
  if (!OpenDialog1.Execute()) return;
  EnableButtons(job.encrypt, false);
  if (!FJob) FJob = std::make_unique<TCryptoJob>();
  // Begin runs before the worker exists, so DriveTurn sees FRunning set from its first turn.
  FJob->Begin(job.encrypt);
  // Not suspended, so the thread starts here, after the constructor has copied the dialog's file
  // name and the key text into FJob.
  auto worker = std::make_unique<TCrypter>(false, this);
  std::int32_t total = 0, done = 0;
  while (DriveTurn(job, total, done)) FJob->WaitForEnd(kTurnWait);
  // Read without the lock: the loop stops only after End has stored FOutcome and cleared FRunning.
  const JobOutcome outcome = FJob->FOutcome;
  if (SUCCEEDED(outcome.status))
    SetState(job.finished + Counts(done, total));
  else
    SetState(job.failed + outcome.text + " ($" + QString::fromStdString(StatusHex(outcome.status)) + ")");
  // Destroying the worker waits for its ThreadDone and its thread's exit. Its own references are
  // therefore released before DropCrypto releases the shared one.
  worker.reset();
  FJob->DropCrypto();
  EnableButtons(job.encrypt, true);
  // std::exchange clears the flag before close(), so the closeEvent that follows finds no job
  // running and lets the window close.
  if (std::exchange(FCloseRequested, false)) close();
}

void TFrmMain::closeEvent(QCloseEvent* event) {
  if (!JobRunning()) return QWidget::closeEvent(event);
  FCloseRequested = true;
  event->ignore();
}

bool TFrmMain::JobRunning() {
  if (!FJob) return false;
  std::lock_guard hold(FJob->JobLock);
  return FJob->FRunning;
}

bool TFrmMain::DriveTurn(const Job& job, std::int32_t& total, std::int32_t& done) {
  // JobLock is held across processEvents, so handlers run with it taken. Because the mutex is
  // recursive, JobRunning can lock it again on this thread.
  std::lock_guard hold(FJob->JobLock);
  QCoreApplication::processEvents();
  if (FJob->FCrypto) {
    // The last values seen stay in total and done for the finished message.
    FJob->FCrypto->GetProgress(&total, &done);
    // A range of 0 to 0 would make Qt's bar spin; an empty bar is 0 of 1.
    ProgressBar1->setRange(0, total > 0 ? total : 1);
    ProgressBar1->setValue(done);
    SetState(job.running + Counts(done, total));
  }
  return FJob->FRunning;
}

// The button of the other direction goes first, both ways.
void TFrmMain::EnableButtons(bool encrypt, bool enabled) {
  QPushButton* first = encrypt ? BtnDecrypt : BtnEncrypt;
  QPushButton* second = encrypt ? BtnEncrypt : BtnDecrypt;
  first->setEnabled(enabled);
  second->setEnabled(enabled);
}

// A long line wraps onto the free rows below, in a smaller type if it must,
// so that it is read whole in the window; the tool tip holds it too.
void TFrmMain::SetState(const QString& text) {
  constexpr int kMargin = 4, kSmallestPixels = 8;
  LblState->setText(text);
  LblState->setToolTip(text);
  // Resetting to the window font first keeps a short text from staying in the small type left by a
  // long one.
  LblState->setFont(font());
  const int width = this->width() - LblState->x() - kMargin;
  const int rows = height() - LblState->y();
  // Shrinks the font one pixel at a time until the wrapped height fits the rows below the label,
  // or until it reaches 8 pixels.
  for (QFont smaller = font(); LblState->heightForWidth(width) > rows && smaller.pixelSize() > kSmallestPixels;) {
    smaller.setPixelSize(smaller.pixelSize() - 1);
    LblState->setFont(smaller);
  }
  // The height is capped at the free rows, so text that still does not fit at 8 pixels is cut off
  // in the label and shown whole only in the tool tip.
  LblState->resize(width, std::min(LblState->heightForWidth(width), rows));
}
