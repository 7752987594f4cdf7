// Both buttons through Qt's own widget dialog, driven as a user drives it:
// what the user chose is the file the job writes from.
#include <gtest/gtest.h>

#include <filesystem>

#include "crypter/TFrmMain.h"
#include "tests/support/file_dialog_user.h"
#include "tests/support/temp_folder.h"

namespace {

using qel_test::ClickOpen;
using qel_test::ClickOpenEnabledOrNot;
using qel_test::ClickRow;
using qel_test::DialogStep;
using qel_test::DoubleClickRow;
using qel_test::FileDialogUser;
using qel_test::PressReturn;
using qel_test::ReadFile;
using qel_test::TempFolder;
using qel_test::Type;
using qel_test::WaitUntilIn;
using qel_test::WriteFile;

// The media lie in media/ of the test folder.
struct ChoosingCase {
  const char* name;
  // The steps that choose `file` in `folder`, whose parent is `parent`.
  std::vector<DialogStep> (*steps)(const QString& parent, const QString& folder, const QString& file);
};

std::vector<DialogStep> TypedPathAndReturn(const QString&, const QString& folder, const QString& file) {
  return {Type(folder + "/" + file), PressReturn()};
}
std::vector<DialogStep> RowDoubleClicked(const QString&, const QString& folder, const QString& file) {
  return {Type(folder), PressReturn(), WaitUntilIn(folder), DoubleClickRow(file)};
}
std::vector<DialogStep> RowAndOpenButton(const QString&, const QString& folder, const QString& file) {
  return {Type(folder), PressReturn(), WaitUntilIn(folder), ClickRow(file), ClickOpen()};
}
// A folder is entered by its row and the Open button, then the name typed.
std::vector<DialogStep> FolderOpenedThenNameTyped(const QString& parent, const QString& folder, const QString& file) {
  return {Type(parent), ClickOpen(),         WaitUntilIn(parent), ClickRow("media"),
          ClickOpen(),  WaitUntilIn(folder), Type(file),          ClickOpen()};
}

const ChoosingCase kChoosingCases[] = {
    {"TypedPathAndReturn", TypedPathAndReturn},
    {"RowDoubleClicked", RowDoubleClicked},
    {"RowAndOpenButton", RowAndOpenButton},
    {"FolderOpenedThenNameTyped", FolderOpenedThenNameTyped},
};

class CrypterDialog : public ::testing::Test {
 protected:
  CrypterDialog() { std::filesystem::create_directory(folder_.path() / "media"); }

  std::string Media(const std::string& name) const { return folder_ / ("media/" + name); }
  QString Parent() const { return QString::fromStdString(folder_.path().string()); }
  QString Folder() const { return Parent() + "/media"; }
  std::string State() const { return form_.LblState->text().toStdString(); }

  TempFolder folder_;
  TFrmMain form_;
};

class CrypterDialogChoosing : public CrypterDialog, public ::testing::WithParamInterface<ChoosingCase> {};

TEST_P(CrypterDialogChoosing, EncryptsAndDecryptsTheChosenFile) {
  const ChoosingCase& c = GetParam();
  for (const char* name : {"clip.avi", "clip.mp3"}) {
    const auto media = ReadFile(std::string(QEL_TEST_MEDIA) + "/" + name);
    WriteFile(Media(name), media);
    {
      FileDialogUser user(c.steps(Parent(), Folder(), name));
      form_.BtnEncrypt->click();
      EXPECT_TRUE(user.TookEveryStep()) << name;
      EXPECT_FALSE(user.LeftOpen()) << name;
    }
    ASSERT_TRUE(std::filesystem::exists(Media(name) + ".qel")) << name << ": " << State();
    std::filesystem::rename(Media(name), folder_ / name);
    {
      FileDialogUser user(c.steps(Parent(), Folder(), QString(name) + ".qel"));
      form_.BtnDecrypt->click();
      EXPECT_FALSE(user.LeftOpen()) << name;
    }
    EXPECT_EQ(ReadFile(Media(name)), media) << name << ": " << State();
  }
}

INSTANTIATE_TEST_SUITE_P(AsAUserChooses, CrypterDialogChoosing, ::testing::ValuesIn(kChoosingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A name the button's filter does not show is refused, typed and by the Open
// button alike: the dialog stays up and nothing is written.
TEST_F(CrypterDialog, RefusesANameOutsideTheFilter) {
  struct Case {
    const char* file;
    QPushButton* button;
    bool return_key;
  } cases[] = {
      {"notes.txt", form_.BtnEncrypt, true},    {"notes.txt", form_.BtnEncrypt, false},
      {"clip.mp3", form_.BtnDecrypt, true},     {"clip.mp3", form_.BtnDecrypt, false},
      {"clip.qel.mp3", form_.BtnDecrypt, true},
  };
  for (const Case& c : cases) {
    WriteFile(Media(c.file), {1, 2, 3});
    const QString path = Folder() + "/" + c.file;
    FileDialogUser user({Type(path), c.return_key ? PressReturn() : ClickOpenEnabledOrNot()});
    c.button->click();
    EXPECT_TRUE(user.LeftOpen()) << c.file;
    EXPECT_EQ(State(), "Ready") << c.file;
    std::filesystem::remove(Media(c.file));
    EXPECT_TRUE(std::filesystem::is_empty(Folder().toStdString())) << c.file;
  }
}

}  // namespace
