/*
 * Builds the player's fixed-size window: four picture buttons, a masked key field and an open
 * dialog. Each button press runs through Guarded into one PlaybackGraph call. A file can be opened
 * from the dialog, the command line or a drop, each time with the key the field holds at that
 * moment, and closing the window tears the graph down.
 */
#include "player/TForm1.h"

#include <QBitmap>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

#include "player/pictures.h"
#include "ui/application.h"
#include "ui/form_style.h"
#include "ui/key_field.h"
#include "ui/key_setting.h"

namespace {

// A button that carries only its picture; the white ground lets the face show.
// Its name is told by pointing at it and to a screen reader.
QPushButton* PictureButton(QWidget* parent, int left, int top, const QImage& picture, const QString& name) {
  auto* button = new QPushButton(parent);
  button->setToolTip(name);
  button->setAccessibleName(name);
  // The button is 49 by 33 pixels, and each button sits 56 pixels right of the one before.
  button->setGeometry(left, top, 49, 33);
  QPixmap pixmap = QPixmap::fromImage(picture);
  // White pixels become transparent, so only the black drawing shows on the button face.
  pixmap.setMask(pixmap.createMaskFromColor(Qt::white));
  button->setIcon(QIcon(pixmap));
  // The icon is shown at the picture's own size, without scaling.
  button->setIconSize(picture.size());
  return button;
}

}  // namespace

TForm1::TForm1() {
  setWindowTitle("QEL Player DEMO");
  // A main window of its own, so that the task bar lists it.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMinimizeButtonHint);
  setAcceptDrops(true);
  setFixedSize(267, 98);
  ApplyFormStyle(this);

  Button1 = PictureButton(this, 24, 16, OpenPicture(), "Open");
  Button2 = PictureButton(this, 80, 16, PlayPicture(), "Play");
  Button3 = PictureButton(this, 136, 16, PausePicture(), "Pause");
  Button4 = PictureButton(this, 192, 16, StopPicture(), "Stop");
  Label1 = PlaceLabel(this, 16, 64, "Key:");
  // The field starts with the key text stored for QEL_Player and is masked before it is shown.
  Edit1 = new QLineEdit(DefaultKeyText("QEL_Player"), this);
  Edit1->setGeometry(48, 64, 201, 21);
  Edit1->setAccessibleName("Key");
  MaskKeyField(Edit1);
  // The filter takes the form description|pattern.
  OpenDialog1.Filter = "*.qel|*.qel";

  // Tab order runs Play, Open, Stop, Pause, then the key field.
  setTabOrder(Button2, Button1);
  setTabOrder(Button1, Button4);
  setTabOrder(Button4, Button3);
  setTabOrder(Button3, Edit1);

  connect(Button1, &QPushButton::clicked, this, Guarded([this] { Button1Click(); }));
  connect(Button2, &QPushButton::clicked, this, Guarded([this] { Button2Click(); }));
  connect(Button3, &QPushButton::clicked, this, Guarded([this] { Button3Click(); }));
  connect(Button4, &QPushButton::clicked, this, Guarded([this] { Button4Click(); }));
}

void TForm1::Button1Click() {
  // Nothing opens when the dialog is cancelled.
  if (OpenDialog1.Execute()) FGraph.Open(OpenDialog1.FileName, Edit1->text());
}

void TForm1::OpenFile(const QString& fileName) {
  // The name goes through the dialog so that OpenDialog1.FileName holds it, just as a choice in
  // the dialog would.
  OpenDialog1.Choose(fileName);
  FGraph.Open(OpenDialog1.FileName, Edit1->text());
}

namespace {

// The one local file a drag carries, or nothing.
QString DraggedFile(const QMimeData* data) {
  // Only a drag of exactly one local file is taken; several files or a remote URL give an empty
  // string.
  if (!data->hasUrls() || data->urls().size() != 1 || !data->urls().front().isLocalFile()) return {};
  return data->urls().front().toLocalFile();
}

}  // namespace

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (!DraggedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  const QString file = DraggedFile(event->mimeData());
  if (file.isEmpty()) return;
  event->acceptProposedAction();
  // Guarded is called directly here because no signal connection wraps the drop handler.
  Guarded([&] { OpenFile(file); })();
}

void TForm1::Button2Click() { FGraph.Play(); }
void TForm1::Button3Click() { FGraph.Pause(); }
void TForm1::Button4Click() { FGraph.Stop(); }
void TForm1::FormClose() { FGraph.Teardown(); }

void TForm1::closeEvent(QCloseEvent* event) {
  // The graph is released before the close is accepted.
  FormClose();
  event->accept();
}
