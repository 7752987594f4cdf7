#include "crypter/TCrypter.h"

#include "com/activation.h"
#include "com/apartment.h"
#include "com/ole_error.h"
#include "com/status_text.h"
#include "contracts/zr_crypto_status.h"
#include "crypter/TFrmMain.h"

TCrypter::TCrypter(bool createSuspended, TFrmMain* form) : FForm(form), FJob(*form->FJob) {
  FJob.FSourcePath = FForm->OpenDialog1.FileName;
  FJob.FKeyText = FForm->EdtKey->text();
  if (!createSuspended) start();
}

// The job's own signal orders the thread's last steps before what follows
// here, in a way that checking tools can see as well.
TCrypter::~TCrypter() {
  if (isRunning() || isFinished()) FJob.WaitForThread();
  wait();
}

QString TCrypter::TargetPath(bool encrypt, const QString& sourcePath) {
  if (encrypt) return sourcePath + ".qel";
  // The last four characters of the name, so the target stays in the folder.
  const qsizetype name_start = sourcePath.lastIndexOf('/') + 1;
  return sourcePath.size() - name_start > 4 ? sourcePath.chopped(4) : QString();
}

void TCrypter::Execute() {
  CoInitialize(nullptr);
  JobOutcome outcome;
  try {
    outcome = RunJob();
  } catch (const EOleError& error) {
    outcome = {error.ErrorCode, QString::fromUtf8(error.what())};
  }
  FJob.End(std::move(outcome));
  FCrypto = nullptr;
  FComponent = nullptr;
  CoUninitialize();
  FJob.ThreadDone();
}

JobOutcome TCrypter::RunJob() {
  OleCheck(CoCreateInstance(CLSID_ZRCryptoSource, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                            FComponent.PutVoid()));
  if (FAILED(FComponent.As(FCrypto))) throw EOleError(E_NOINTERFACE, "Interface not supported");
  FJob.PublishCrypto(FCrypto);
  const QString target = TargetPath(FJob.FEncrypt, FJob.FSourcePath);
  if (target.isEmpty()) return {QEL_E_NO_TARGET, QString::fromStdString(DescribeStatus(QEL_E_NO_TARGET))};
  const QByteArray key = FJob.FKeyText.toUtf8(), source = FJob.FSourcePath.toUtf8(), target_path = target.toUtf8();
  const HRESULT hr = FJob.FEncrypt ? FCrypto->EncryptFile(key.constData(), source.constData(), target_path.constData())
                                   : FCrypto->DecryptFile(key.constData(), source.constData(), target_path.constData());
  if (FAILED(hr)) return {hr, QString::fromStdString(DescribeStatus(hr))};
  return {};
}
