#pragma once
// The crypter's window: choose a file and a key, run one encrypt or decrypt
// job on a worker while polling its progress, then return to idle.
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <memory>

#include "crypter/TCryptoJob.h"
#include "ui/open_dialog.h"

class TCrypter;

class TFrmMain : public QWidget {
 public:
  TFrmMain();
  ~TFrmMain() override;

  void BtnEncryptClick();
  void BtnDecryptClick();
  void FormCreate();
  void FormDestroy();

  QPushButton* BtnEncrypt;
  QPushButton* BtnDecrypt;
  QLabel* LblKey;
  QLineEdit* EdtKey;
  QProgressBar* ProgressBar1;
  QLabel* LblStateConst;
  QLabel* LblState;
  TOpenDialog OpenDialog1{this};

 protected:
  // A close request during a job does not stop it: the window stays up,
  // following the job, and closes once the job has ended.
  void closeEvent(QCloseEvent* event) override;

 private:
  friend class TCrypter;
  friend struct TFrmMainProbe;  // tests look at the job state

  struct Job {
    QString filter;
    bool encrypt;
    QString running, finished, failed;
  };

  void RunJob(const Job& job);
  // One turn of the drive loop; false once the job is over.
  bool DriveTurn(const Job& job, std::int32_t& total, std::int32_t& done);
  void EnableButtons(bool encrypt, bool enabled);
  void SetState(const QString& text);
  bool JobRunning();

  // Shared with the worker; made by the first job, used by every later one.
  std::unique_ptr<TCryptoJob> FJob;
  bool FCloseRequested = false;
};
