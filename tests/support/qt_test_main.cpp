// Runs the tests inside the program's own application object, on Qt's
// offscreen platform unless another is asked for.
#include <gtest/gtest.h>

#include "ui/application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TApplication application(argc, argv, QEL_APP_TITLE);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
