#include "ui/application.h"

#include <QMessageBox>

#include "client/component_statuses.h"
#include "com/apartment.h"

TApplication::TApplication(int& argc, char** argv, const QString& title) : QApplication(argc, argv) {
  CoInitialize();
  RegisterComponentStatusTexts();
  // The name alone: a display name would be appended to every window's
  // title, and a narrow title bar would cut the window's own text.
  setApplicationName(title);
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
