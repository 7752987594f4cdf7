#include "crypter/TCrypter.h"

#include "com/activation.h"
#include "com/apartment.h"
#include "com/com_ref.h"
#include "com/ole_error.h"
#include "common/zr_crypto_status.h"
#include "crypter/TFrmMain.h"

TCrypter::TCrypter(bool createSuspended, TFrmMain* form) : FForm(form) {
  if (!FForm->JobLock) FForm->JobLock = std::make_unique<std::mutex>();
  FSourcePath = FForm->OpenDialog1.FileName;
  FKeyText = FForm->EdtKey->text();
  if (!createSuspended) start();
}

TCrypter::~TCrypter() { wait(); }

QString TCrypter::TargetPath(bool encrypt, const QString& sourcePath) {
  if (encrypt) return sourcePath + ".qel";
  // The last four characters of the name, so the target stays in the folder.
  const qsizetype name_start = sourcePath.lastIndexOf('/') + 1;
  return sourcePath.size() - name_start > 4 ? sourcePath.chopped(4) : QString();
}

void TCrypter::WaitForEnd(std::chrono::milliseconds timeout) {
  std::unique_lock hold(end_lock_);
  end_signal_.wait_for(hold, timeout, [&] { return ended_; });
}

void TCrypter::Execute() {
  CoInitialize(nullptr);
  try {
    FOutcome = RunJob();
  } catch (const EOleError& error) {
    FOutcome = {error.ErrorCode, QString::fromUtf8(error.what())};
  }
  {
    std::lock_guard hold(*FForm->JobLock);
    FForm->FRunning = false;
  }
  {
    std::lock_guard hold(end_lock_);
    ended_ = true;
  }
  end_signal_.notify_all();
  FCrypto = nullptr;
  FComponent = nullptr;
  CoUninitialize();
}

JobOutcome TCrypter::RunJob() {
  OleCheck(CoCreateInstance(CLSID_ZRCryptoSource, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                            FComponent.PutVoid()));
  if (FAILED(FComponent.As(FCrypto))) throw EOleError(E_NOINTERFACE, "Interface not supported");
  {
    std::lock_guard hold(*FForm->JobLock);
    FForm->FCrypto = FCrypto;
  }
  const QString target = TargetPath(FForm->FEncrypt, FSourcePath);
  if (target.isEmpty()) return {QEL_E_NO_TARGET, QString::fromStdString(DescribeStatus(QEL_E_NO_TARGET))};
  const QByteArray key = FKeyText.toUtf8(), source = FSourcePath.toUtf8(), target_path = target.toUtf8();
  const HRESULT hr = FForm->FEncrypt
                         ? FCrypto->EncryptFile(key.constData(), source.constData(), target_path.constData())
                         : FCrypto->DecryptFile(key.constData(), source.constData(), target_path.constData());
  if (FAILED(hr)) return {hr, QString::fromStdString(DescribeStatus(hr))};
  return {};
}
