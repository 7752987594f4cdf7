// Runs the tests as the player runs: the media layer started first, with
// the component's statuses named.
#include <gtest/gtest.h>

#include "client/component_statuses.h"
#include "graph/filter_graph.h"

int main(int argc, char** argv) {
  StartMediaLayer(argc, argv);
  RegisterComponentStatusTexts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
