// The open button through Qt's own widget dialog, driven as a user drives
// it: the file chosen is the file that plays.
#include <gtest/gtest.h>

#include "graph/filter_graph.h"
#include "player/TForm1.h"
#include "tests/graph/graph_fixture.h"
#include "tests/support/file_dialog_user.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_sinks.h"
#include "ui/key_setting.h"

namespace {

using qel_test::ClickOpenEnabledOrNot;
using qel_test::DialogStep;
using qel_test::DoubleClickRow;
using qel_test::FileDialogUser;
using qel_test::PressReturn;
using qel_test::TempFolder;
using qel_test::TestSinks;
using qel_test::Type;
using qel_test::WaitUntilIn;

class PlayerDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartMediaLayer(); }

  QString Folder() const { return QString::fromStdString(folder_.path().string()); }

  TempFolder folder_;
  TestSinks sinks_;
  TForm1 form_;
};

TEST_F(PlayerDialog, PlaysTheChosenFile) {
  const std::string qel = qel_test::ProtectMedia("clip.avi", folder_, kZRCryptoDemoKey);
  const struct {
    const char* how;
    std::vector<DialogStep> steps;
  } cases[] = {
      {"typed path and Return", {Type(QString::fromStdString(qel)), PressReturn()}},
      {"folder by Return, then a double-click on the row",
       {Type(Folder()), PressReturn(), WaitUntilIn(Folder()), DoubleClickRow("clip.avi.qel")}},
  };
  for (const auto& c : cases) {
    sinks_.Reset();
    FileDialogUser user(c.steps);
    form_.Button1->click();
    EXPECT_FALSE(user.LeftOpen()) << c.how;
    EXPECT_EQ(form_.OpenDialog1.FileName.toStdString(), qel) << c.how;
    ASSERT_TRUE(form_.Graph().IsOpen()) << c.how;
    EXPECT_TRUE(sinks_.WaitForEnds(2)) << c.how;
  }
}

// A file that is not a .qel stays refused: the dialog stays up and nothing
// is opened.
TEST_F(PlayerDialog, RefusesAFileOutsideTheFilter) {
  const std::string media = std::string(QEL_TEST_MEDIA) + "/clip.avi";
  for (DialogStep confirm : {PressReturn(), ClickOpenEnabledOrNot()}) {
    FileDialogUser user({Type(QString::fromStdString(media)), confirm});
    form_.Button1->click();
    EXPECT_TRUE(user.LeftOpen());
    EXPECT_FALSE(form_.Graph().IsOpen());
  }
}

}  // namespace
