#pragma once
// The player's window: open, play, pause and stop buttons and a key field,
// each press one operation of the playback graph.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "player/PlaybackGraph.h"
#include "ui/open_dialog.h"

class TForm1 : public QWidget {
 public:
  TForm1();

  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void FormClose();
  // Opens `fileName` with the key in the field, as if chosen in the dialog:
  // a file named on the command line or dropped on the window.
  void OpenFile(const QString& fileName);

  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;
  QPushButton* Button4;
  QLabel* Label1;
  QLineEdit* Edit1;
  TOpenDialog OpenDialog1{this};

  const PlaybackGraph& Graph() const { return FGraph; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  PlaybackGraph FGraph;
};
