#pragma once
// Reads and closes, with OK, the message box that comes up while a watch
// is on: the application's real error display, as a user meets it.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <string>

namespace qel_test {

struct ShownMessage {
  std::string title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool shown = false;
};

class MessageBoxWatch {
 public:
  MessageBoxWatch() {
    closer_.setInterval(5);
    QObject::connect(&closer_, &QTimer::timeout, [this] { CloseShown(); });
    closer_.start();
  }
  const ShownMessage& message() const { return message_; }

 private:
  void CloseShown() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (!box || !box->isVisible()) continue;
      message_ = ShownMessage{box->windowTitle().toStdString(), box->text().toStdString(), box->icon(), true};
      box->button(QMessageBox::Ok)->click();
    }
  }

  QTimer closer_;
  ShownMessage message_;
};

}  // namespace qel_test
