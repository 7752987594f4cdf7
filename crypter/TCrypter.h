#pragma once
// The worker thread that runs one encrypt or decrypt job against its own
// instance of the Protected-media component.
#include <QString>
#include <QThread>

#include "com/com_ref.h"
#include "contracts/ZRCryptoTypes.h"
#include "crypter/TCryptoJob.h"

class TFrmMain;

class TCrypter : public QThread {
 public:
  // Copies the chosen file and the key text of `form` into its job state,
  // on the UI thread; the form has begun the job.
  TCrypter(bool createSuspended, TFrmMain* form);
  // Waits until the thread has ended.
  ~TCrypter() override;

  // "clip.avi" -> "clip.avi.qel"; "clip.avi.qel" -> "clip.avi"; empty when
  // there is nothing left to name.
  static QString TargetPath(bool encrypt, const QString& sourcePath);
  // Why a decrypted source has no target name.
  static QString NoTargetText(const QString& sourcePath);

 protected:
  void run() override { Execute(); }
  // The job itself; may throw.
  virtual JobOutcome RunJob();

 private:
  void Execute();
  JobOutcome RunGuarded();

  TFrmMain* FForm;
  TCryptoJob& FJob;
  // The worker's own references, released when the job is over.
  ComRef<IUnknown> FComponent;
  ComRef<IZRCryptoSourceControl> FCrypto;
};
