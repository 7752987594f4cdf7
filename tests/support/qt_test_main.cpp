// Runs the tests inside the program's own application object, on Qt's
// offscreen platform unless another is asked for, with settings in a folder
// of their own rather than the user's. Dialogs are Qt's own widget ones,
// which the tests drive as a user does; a desktop's native dialog cannot be.
#include <gtest/gtest.h>

#include <QSettings>

#include "tests/support/temp_folder.h"
#include "ui/application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const qel_test::TempFolder settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settings.path().string()));
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  TApplication application(argc, argv, QEL_APP_TITLE);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
