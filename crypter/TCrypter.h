#pragma once
// The worker thread that runs one encrypt or decrypt job against its own
// instance of the Protected-media component.
#include <QString>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "com/com_ref.h"
#include "common/ZRCryptoTypes.h"

class TFrmMain;

// How a job ended: S_OK, or the failing status and its text.
struct JobOutcome {
  HRESULT status = S_OK;
  QString text;
};

class TCrypter : public QThread {
 public:
  // Takes the chosen file and the key text from `form` on the UI thread.
  TCrypter(bool createSuspended, TFrmMain* form);
  // Waits until the thread has ended.
  ~TCrypter() override;

  // Waits until the job has cleared the running flag, or `timeout` passes.
  void WaitForEnd(std::chrono::milliseconds timeout);
  // Valid once the running flag is cleared.
  JobOutcome Outcome() const { return FOutcome; }

  // "clip.avi" -> "clip.avi.qel"; "clip.avi.qel" -> "clip.avi"; empty when
  // there is nothing left to name.
  static QString TargetPath(bool encrypt, const QString& sourcePath);

 protected:
  void run() override { Execute(); }

 private:
  void Execute();
  JobOutcome RunJob();

  TFrmMain* FForm;
  QString FSourcePath;
  QString FKeyText;
  JobOutcome FOutcome;
  // The worker's own references, released when the job is over.
  ComRef<IUnknown> FComponent;
  ComRef<IZRCryptoSourceControl> FCrypto;

  std::mutex end_lock_;
  std::condition_variable end_signal_;
  bool ended_ = false;
};
