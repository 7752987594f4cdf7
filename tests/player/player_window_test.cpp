#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "com/activation.h"
#include "contracts/ZRCryptoTypes.h"
#include "graph/filter_graph.h"
#include "player/TForm1.h"
#include "player/pictures.h"
#include "tests/graph/graph_fixture.h"
#include "tests/support/key_field_checks.h"
#include "tests/support/message_box_watch.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_names.h"
#include "tests/support/test_sinks.h"
#include "ui/desktop_identity.h"
#include "ui/key_setting.h"

namespace {

using qel_test::ShownMessage;
using qel_test::StreamTally;
using qel_test::TempFolder;
using qel_test::TestSinks;

// The key the window starts with; the fixtures are protected with it.
constexpr const char* kKey = kZRCryptoDemoKey;

class PlayerWindow : public ::testing::Test {
 protected:
  // As the program's main does.
  static void SetUpTestSuite() { StartMediaLayer(); }

  // Encrypts a media fixture into the test folder; gives the .qel path.
  std::string Protect(const std::string& name) { return qel_test::ProtectMedia(name, folder_, kKey); }

  // Presses the open button, answering the dialog with `path` (cancel when
  // empty); gives the error box that came up, if any, after closing it.
  ShownMessage OpenThroughButton(const std::string& path) {
    form_.OpenDialog1.SetChooser([path](QWidget*, const QStringList&, const QString&) -> std::optional<QString> {
      if (path.empty()) return std::nullopt;
      return QString::fromStdString(path);
    });
    return Press(form_.Button1);
  }

  // Clicks `button`; a message box that comes up meanwhile is read and closed.
  ShownMessage Press(QPushButton* button) {
    const qel_test::MessageBoxWatch watch;
    button->click();
    return watch.message();
  }

  TempFolder folder_;
  TestSinks sinks_;
  TForm1 form_;
};

// The icons are the programs' own, drawn in SVG and built into them.
TEST_F(PlayerWindow, WindowsCarryTheirProgramsIcon) {
  for (const char* program : {"qel-crypter", "qel-player"}) {
    PresentAsDesktopProgram(program);
    EXPECT_EQ(QGuiApplication::desktopFileName(), program);
    const QPixmap picture = form_.windowIcon().pixmap(48, 48);
    ASSERT_FALSE(picture.isNull()) << program;
    EXPECT_NE(picture.toImage().pixelColor(24, 24).alpha(), 0) << program;
  }
}

// A file named on the command line or dropped on the window opens as one
// chosen in the dialog does, and the dialog then starts in its folder.
TEST_F(PlayerWindow, OpensADroppedFile) {
  const QString qel = QString::fromStdString(Protect("clip.avi"));
  QMimeData remote;
  remote.setUrls({QUrl("https://example.org/clip.avi.qel")});
  QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &remote, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&form_, &refused);
  EXPECT_FALSE(refused.isAccepted());

  QMimeData local;
  local.setUrls({QUrl::fromLocalFile(qel)});
  QDragEnterEvent offered(QPoint(10, 10), Qt::CopyAction, &local, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&form_, &offered);
  EXPECT_TRUE(offered.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &local, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&form_, &drop);
  EXPECT_TRUE(form_.Graph().IsOpen());
  EXPECT_EQ(form_.OpenDialog1.FileName, qel);
  EXPECT_TRUE(sinks_.WaitForEnds(2));

  QString started_in;
  form_.OpenDialog1.SetChooser([&](QWidget*, const QStringList&, const QString& folder) -> std::optional<QString> {
    started_in = folder;
    return std::nullopt;
  });
  form_.Button1->click();
  EXPECT_EQ(started_in, QString::fromStdString(folder_.path().string()));
}

TEST_F(PlayerWindow, OpensAndPlaysAProtectedFile) {
  const ShownMessage message = OpenThroughButton(Protect("clip.avi"));
  EXPECT_FALSE(message.shown) << message.text;
  EXPECT_TRUE(form_.Graph().IsOpen());
  EXPECT_TRUE(sinks_.WaitForEnds(2));
  EXPECT_GT(sinks_.Tally(StreamKind::Video).buffers, 0u);
  EXPECT_GT(sinks_.Tally(StreamKind::Audio).buffers, 0u);
}

TEST_F(PlayerWindow, PausePlayStopPlayShowNothing) {
  ASSERT_FALSE(OpenThroughButton(Protect("clip.mp3")).shown);
  for (QPushButton* button : {form_.Button3, form_.Button2, form_.Button4, form_.Button2, form_.Button4}) {
    const ShownMessage message = Press(button);
    EXPECT_FALSE(message.shown) << message.text;
  }
}

// A stream that failed midway is told once, by the next Play; a Stop after
// it always works and plays the file from its start again, without telling
// the old failure.
TEST_F(PlayerWindow, AStopAfterAFailedStreamWorksAndTheFailureIsToldOnce) {
  const std::string path = Protect("clip-mjpeg.avi");
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // In its last quarter: past what prerolling reads ahead.
    const auto at = static_cast<std::streamoff>(std::filesystem::file_size(path) * 3 / 4);
    file.seekg(at);
    const char byte = static_cast<char>(file.get());
    file.seekp(at);
    file.put(static_cast<char>(byte ^ 0x5A));
  }
  ASSERT_FALSE(OpenThroughButton(path).shown);
  // The frames before the damage play out to an end; the failure came first.
  ASSERT_TRUE(sinks_.WaitForEnds(1));
  const ShownMessage stopped = Press(form_.Button4);
  EXPECT_FALSE(stopped.shown) << stopped.text;
  sinks_.Reset();
  const ShownMessage played = Press(form_.Button2);
  EXPECT_FALSE(played.shown) << "the failure before the stop was told again: " << played.text;
  ASSERT_TRUE(sinks_.WaitForEndOf(StreamKind::Video));
  EXPECT_GT(sinks_.Tally(StreamKind::Video).buffers, 0u) << "the stop did not rewind";
  const ShownMessage told = Press(form_.Button2);
  EXPECT_TRUE(told.shown) << "the second run's failure";
  const ShownMessage again = Press(form_.Button2);
  EXPECT_FALSE(again.shown) << "told twice: " << again.text;
}

TEST_F(PlayerWindow, ButtonsBeforeAnyFileDoNothing) {
  for (QPushButton* button : {form_.Button2, form_.Button3, form_.Button4}) EXPECT_FALSE(Press(button).shown);
  EXPECT_FALSE(OpenThroughButton("").shown);  // cancelled
  EXPECT_FALSE(form_.Graph().IsOpen());
  EXPECT_EQ(LiveFilterGraphs(), 0);
}

TEST_F(PlayerWindow, OpeningAnotherFileReleasesTheFirstGraph) {
  ASSERT_FALSE(OpenThroughButton(Protect("clip.mpg")).shown);
  EXPECT_EQ(LiveFilterGraphs(), 1);
  ASSERT_FALSE(OpenThroughButton(Protect("clip.mp3")).shown);
  EXPECT_EQ(LiveFilterGraphs(), 1);
  EXPECT_FALSE(OpenThroughButton("").shown);  // cancelling leaves playback as it is
  EXPECT_TRUE(form_.Graph().IsOpen());
}

struct FailedOpen {
  const char* what;
  const char* fixture;
  const char* key;
  const char* message;
};

class PlayerFailures : public PlayerWindow, public ::testing::WithParamInterface<FailedOpen> {};

TEST_P(PlayerFailures, ShowTheMessageAndLeaveTheWindowUsable) {
  const FailedOpen& c = GetParam();
  const std::string path = Protect(c.fixture);
  TempFolder registration;
  if (std::string(c.what) == "component not registered") {
    qel_test::WriteFile(registration / "empty.conf", {});
    SetClassRegistration(registration / "empty.conf");
  }
  form_.Edit1->setText(c.key);
  const ShownMessage message = OpenThroughButton(path);
  SetClassRegistration(DefaultClassRegistration());
  EXPECT_TRUE(message.shown);
  EXPECT_EQ(message.text, c.message);
  EXPECT_EQ(message.title, "QEL_Player");
  EXPECT_EQ(message.icon, QMessageBox::Critical);

  // The partly built graph goes with the next open, which works.
  form_.Edit1->setText(kKey);
  EXPECT_FALSE(OpenThroughButton(Protect("clip.mp3")).shown);
  EXPECT_EQ(LiveFilterGraphs(), 1);
  EXPECT_TRUE(sinks_.WaitForEnds(1));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, PlayerFailures,
    ::testing::Values(
        FailedOpen{"wrong key", "clip.mp3", "not the key",
                   "The key does not open this protected media file, or its header has been changed. ($8004A003)."},
        FailedOpen{"component not registered", "clip.mp3", kKey, "Class not registered. ($80040154)."},
        FailedOpen{"not media", "not-media.bin", kKey,
                   "No combination of filters could be found to render the stream. ($80040218)."}),
    [](const auto& info) { return qel_test::TestName(info.param.what); });

// The key is the field's text as UTF-8, the bytes another program that
// protected the file with that text used.
TEST_F(PlayerWindow, TheKeyIsTheFieldsTextInUtf8) {
  constexpr char kUtf8Key[] = "cl\xc3\xa9 \xe2\x9c\x93";
  const std::string qel = qel_test::ProtectMedia("clip.mp3", folder_, kUtf8Key);
  form_.Edit1->setText(QString::fromUtf8(kUtf8Key));
  ASSERT_EQ(form_.Edit1->echoMode(), QLineEdit::Password);
  const ShownMessage message = OpenThroughButton(qel);
  EXPECT_FALSE(message.shown) << message.text;
}

TEST_F(PlayerWindow, KeyFieldMasksTheKeyAndShowsItOnRequest) { qel_test::ExpectMaskedWithShowAction(form_.Edit1); }

TEST_F(PlayerWindow, KeyIsReadOnlyAtOpen) {
  ASSERT_FALSE(OpenThroughButton(Protect("clip.mp3")).shown);
  form_.Edit1->setText("");
  for (QPushButton* button : {form_.Button4, form_.Button2}) EXPECT_FALSE(Press(button).shown);
  EXPECT_TRUE(OpenThroughButton(Protect("clip.mp3")).shown) << "the empty key is passed at the next open";
}

TEST_F(PlayerWindow, ClosingWhilePlayingTearsDown) {
  form_.show();
  ASSERT_FALSE(OpenThroughButton(Protect("clip.avi")).shown);
  EXPECT_EQ(LiveFilterGraphs(), 1);
  form_.close();
  EXPECT_FALSE(form_.Graph().IsOpen());
  EXPECT_EQ(LiveFilterGraphs(), 0);
}

// Closing the error box must not end the program; closing the window must.
// Runs the application's own message loop, as the program does.
TEST_F(PlayerWindow, OnlyClosingTheWindowEndsTheProgram) {
  const std::string path = Protect("clip.mp3");
  form_.show();
  form_.Edit1->setText("not the key");
  bool box_shown = false, closed_by_us = false;
  QTimer::singleShot(0, [&] {
    box_shown = OpenThroughButton(path).shown;
    QTimer::singleShot(200, [&] {
      closed_by_us = true;
      form_.close();
    });
  });
  QTimer::singleShot(10000, [] { QApplication::exit(2); });  // the window's close did not end the loop
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(box_shown);
  EXPECT_TRUE(closed_by_us) << "closing the message box ended the program";
}

TEST(PlayerKeySetting, IsTheOneBothProgramsShare) {
  QSettings("qel", "qel").setValue("defaultKey", "shared key");
  QSettings("qel", "QEL_Player").setValue("defaultKey", "old player key");
  const TForm1 form;
  EXPECT_EQ(form.Edit1->text().toStdString(), "shared key");
  QSettings("qel", "qel").remove("defaultKey");
  QSettings("qel", "QEL_Player").remove("defaultKey");
}

TEST_F(PlayerWindow, LayoutAndDialog) {
  EXPECT_EQ(form_.windowTitle().toStdString(), "QEL Player DEMO");
  EXPECT_EQ(form_.size(), QSize(267, 98));
  // A normal window with a fixed client area and a minimise button, so that
  // the task bar lists it and it can be put away.
  EXPECT_EQ(form_.windowType(), Qt::Window);
  EXPECT_TRUE(form_.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(form_.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(form_.minimumSize(), QSize(267, 98));
  EXPECT_EQ(form_.maximumSize(), QSize(267, 98)) << "the window can be resized";
  const struct {
    QPushButton* button;
    QRect rect;
    const char* name;  // for pointing and for screen readers
  } buttons[] = {{form_.Button1, {24, 16, 49, 33}, "Open"},
                 {form_.Button2, {80, 16, 49, 33}, "Play"},
                 {form_.Button3, {136, 16, 49, 33}, "Pause"},
                 {form_.Button4, {192, 16, 49, 33}, "Stop"}};
  for (const auto& b : buttons) {
    EXPECT_EQ(b.button->geometry(), b.rect);
    EXPECT_TRUE(b.button->text().isEmpty());
    EXPECT_FALSE(b.button->icon().isNull());
    EXPECT_EQ(b.button->toolTip().toStdString(), b.name);
    EXPECT_EQ(b.button->accessibleName().toStdString(), b.name);
  }
  EXPECT_EQ(form_.Edit1->accessibleName().toStdString(), "Key");
  EXPECT_EQ(form_.Edit1->geometry(), QRect(48, 64, 201, 21));
  EXPECT_EQ(form_.Edit1->text().toStdString(), kZRCryptoDemoKey);
  EXPECT_EQ(form_.Label1->pos(), QPoint(16, 64));
  EXPECT_EQ(form_.OpenDialog1.NameFilters(), QStringList({"*.qel (*.qel)"}));
  // Tab order: play, open, stop, pause, key.
  std::vector<QWidget*> order;
  QWidget* at = form_.Button2;
  do {
    if (at->focusPolicy() & Qt::TabFocus) order.push_back(at);
    at = at->nextInFocusChain();
  } while (at != form_.Button2);
  EXPECT_EQ(order, (std::vector<QWidget*>{form_.Button2, form_.Button1, form_.Button4, form_.Button3, form_.Edit1}));
}

// The shapes as described: which pixels are black.
struct Picture {
  const char* name;
  QImage image;
  int width, height;
  std::function<bool(int column, int row)> black;
};

TEST(Pictures, MatchTheirDescriptionPixelForPixel) {
  const auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  const Picture pictures[] = {
      {"play", PlayPicture(), 28, 28,
       [&](int c, int r) {
         if (!in(r, 6, 21)) return false;
         const int row_from_top = r <= 13 ? r - 6 : 21 - r;
         return in(c, 6, 6 + 2 * row_from_top + 1);
       }},
      {"pause", PausePicture(), 28, 28, [&](int c, int r) { return in(r, 6, 21) && (in(c, 6, 11) || in(c, 16, 21)); }},
      {"stop", StopPicture(), 28, 28, [&](int c, int r) { return in(r, 6, 21) && in(c, 6, 21); }},
  };
  for (const Picture& p : pictures) {
    ASSERT_EQ(p.image.size(), QSize(p.width, p.height)) << p.name;
    for (int r = 0; r < p.height; ++r) {
      for (int c = 0; c < p.width; ++c) {
        const QColor expected = p.black(c, r) ? Qt::black : Qt::white;
        ASSERT_EQ(p.image.pixelColor(c, r), expected) << p.name << " at column " << c << ", row " << r;
      }
    }
  }
}

TEST(Pictures, OpenFolderIsAnOutlineWithinItsBounds) {
  const QImage image = OpenPicture();
  ASSERT_EQ(image.size(), QSize(19, 16));
  int left = 99, right = -1, top = 99, bottom = -1;
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 19; ++c) {
      const QColor color = image.pixelColor(c, r);
      ASSERT_TRUE(color == Qt::black || color == Qt::white);
      if (color != Qt::black) continue;
      left = std::min(left, c), right = std::max(right, c), top = std::min(top, r), bottom = std::max(bottom, r);
    }
  }
  EXPECT_EQ(std::tuple(left, right, top, bottom), std::tuple(2, 16, 3, 12));
  EXPECT_EQ(image.pixelColor(8, 10), Qt::white) << "an outline, not a filled shape";
}

}  // namespace
