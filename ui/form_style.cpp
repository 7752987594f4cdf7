#include "ui/form_style.h"

#include <QEvent>
#include <QFont>
#include <QScreen>
#include <QTimer>
#include <chrono>

namespace {

// Centres its window once the window manager has framed and placed it: a
// manager may move a new frame more than once, so the window is centred
// when its frame has kept still for a moment.
class CentreWhenFramed : public QObject {
 public:
  explicit CentreWhenFramed(QWidget* form) : QObject(form), form_(form) {
    settled_.setSingleShot(true);
    settled_.setInterval(kSettleTime);
    connect(&settled_, &QTimer::timeout, this, [this] {
      form_->removeEventFilter(this);
      CentreOnScreen(form_);
      deleteLater();
    });
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Move && form_->frameGeometry().size() != form_->size()) settled_.start();
    return false;
  }

 private:
  static constexpr std::chrono::milliseconds kSettleTime{50};
  QWidget* form_;
  QTimer settled_;
};

}  // namespace

void ApplyFormStyle(QWidget* form) {
  // Where the classic face is missing, one of the same metrics stands in.
  QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "Arial", "DejaVu Sans"});
  QFont font("MS Sans Serif");
  font.setPixelSize(11);
  font.setStyleHint(QFont::SansSerif);
  form->setFont(font);
  form->setBackgroundRole(QPalette::Button);
  form->setAutoFillBackground(true);
}

QLabel* PlaceLabel(QWidget* parent, int left, int top, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->move(left, top);
  label->adjustSize();
  return label;
}

void CentreOnScreen(QWidget* form) {
  if (const QScreen* screen = form->screen()) {
    const QRect area = screen->availableGeometry();
    form->move(area.center() - form->frameGeometry().center() + form->frameGeometry().topLeft());
  }
}

void ShowCentred(QWidget* form) {
  form->installEventFilter(new CentreWhenFramed(form));
  form->show();
  CentreOnScreen(form);
}
