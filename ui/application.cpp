#include "ui/application.h"

#include <QMessageBox>

#include "com/apartment.h"

TApplication::TApplication(int& argc, char** argv, const QString& title) : QApplication(argc, argv) {
  CoInitialize();
  setApplicationName(title);
  setApplicationDisplayName(title);
}

TApplication::~TApplication() { CoUninitialize(); }

void TApplication::HandleException(const std::exception& error) {
  QMessageBox::critical(activeWindow(), applicationDisplayName(), QString::fromUtf8(error.what()), QMessageBox::Ok);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    HandleException(error);
    return false;
  }
}
