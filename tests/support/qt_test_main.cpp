// Runs the tests inside the program's own application object, on Qt's
// offscreen platform unless another is asked for, with a configuration
// folder of their own rather than the user's. Dialogs are Qt's own widget
// ones, which the tests drive as a user does; a desktop's native dialog
// cannot be.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/temp_folder.h"
#include "ui/application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const qel_test::TempFolder config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  TApplication application(argc, argv, QEL_APP_TITLE);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
