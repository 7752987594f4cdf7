// Runs the tests with the component's statuses named, as the programs run.
#include <gtest/gtest.h>

#include "client/component_statuses.h"

int main(int argc, char** argv) {
  RegisterComponentStatusTexts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
