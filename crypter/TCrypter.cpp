#include "crypter/TCrypter.h"

#include <exception>
#include <new>

#include "com/activation.h"
#include "com/apartment.h"
#include "com/ole_error.h"
#include "com/status_text.h"
#include "contracts/qel_names.h"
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
  if (encrypt) return sourcePath + kQelSuffix;
  // The last four characters of the name, so the target stays in the folder.
  const qsizetype name_start = sourcePath.lastIndexOf('/') + 1;
  return sourcePath.size() - name_start > 4 ? sourcePath.chopped(4) : QString();
}

void TCrypter::Execute() {
  CoInitialize(nullptr);
  FJob.End(RunGuarded());
  FCrypto = nullptr;
  FComponent = nullptr;
  CoUninitialize();
  FJob.ThreadDone();
}

// Decrypting takes the last four characters off the name; a name of four
// or fewer has none left.
QString TCrypter::NoTargetText(const QString& sourcePath) {
  const QString name = sourcePath.mid(sourcePath.lastIndexOf('/') + 1);
  if (name.endsWith(kQelSuffix)) return "The name \"" + name + "\" has nothing before .qel.";
  return "The name \"" + name + "\" is too short: decrypting takes off its last four characters.";
}

// Whatever the job throws ends the job, never the program, and the window
// learns of it like any other failure.
JobOutcome TCrypter::RunGuarded() {
  try {
    return RunJob();
  } catch (const EOleError& error) {
    return {error.ErrorCode, QString::fromUtf8(error.what())};
  } catch (const std::bad_alloc&) {
    return {E_OUTOFMEMORY, QString::fromStdString(DescribeStatus(E_OUTOFMEMORY))};
  } catch (const std::exception& error) {
    return {E_FAIL, QString::fromUtf8(error.what())};
  } catch (...) {
    return {E_FAIL, QString::fromStdString(DescribeStatus(E_FAIL))};
  }
}

JobOutcome TCrypter::RunJob() {
  OleCheck(CoCreateInstance(CLSID_ZRCryptoSource, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                            FComponent.PutVoid()));
  if (FAILED(FComponent.As(FCrypto))) throw EOleError(E_NOINTERFACE, "Interface not supported");
  FJob.PublishCrypto(FCrypto);
  const QString target = TargetPath(FJob.FEncrypt, FJob.FSourcePath);
  if (target.isEmpty()) return {QEL_E_NO_TARGET, NoTargetText(FJob.FSourcePath)};
  const QByteArray key = FJob.FKeyText.toUtf8(), source = FJob.FSourcePath.toUtf8(), target_path = target.toUtf8();
  const HRESULT hr = FJob.FEncrypt ? FCrypto->EncryptFile(key.constData(), source.constData(), target_path.constData())
                                   : FCrypto->DecryptFile(key.constData(), source.constData(), target_path.constData());
  if (FAILED(hr)) return {hr, QString::fromStdString(DescribeStatus(hr))};
  return {};
}
