#include "ui/form_style.h"

#include <QEvent>
#include <QFont>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <chrono>

namespace {

// Centres its window once the window manager has framed it and the frame has
// kept still for a moment. A manager may move a new frame more than once, and
// one that frames the window where it stands sends no move at all, so the
// frame is looked at rather than waited for.
class CentreWhenFramed : public QObject {
 public:
  explicit CentreWhenFramed(QWidget* form) : QObject(form), form_(form) {
    connect(&look_, &QTimer::timeout, this, &CentreWhenFramed::Look);
    look_.start(kLookInterval);
  }

 private:
  static constexpr std::chrono::milliseconds kLookInterval{25};
  static constexpr int kStillLooks = 2;
  static constexpr int kMostLooks = 120;  // with no window manager, never framed

  void Look() {
    const QWindow* window = form_->windowHandle();
    const QRect frame = window ? window->frameGeometry() : QRect();
    const bool framed = window && !window->frameMargins().isNull();
    still_ = framed && frame == last_ ? still_ + 1 : 0;
    last_ = frame;
    if (still_ >= kStillLooks) CentreOnScreen(form_);
    if (still_ >= kStillLooks || ++looks_ >= kMostLooks) deleteLater();
  }

  QWidget* form_;
  QTimer look_;
  QRect last_;
  int still_ = 0;
  int looks_ = 0;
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

// The window's own frame geometry, which asks the window manager for the
// frame's margins when they changed, not the widget's copy of them.
void CentreOnScreen(QWidget* form) {
  QWindow* window = form->windowHandle();
  const QScreen* screen = form->screen();
  if (!window || !screen) return;
  QRect frame = window->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window->setFramePosition(frame.topLeft());
}

void ShowCentred(QWidget* form) {
  form->installEventFilter(new CentreWhenFramed(form));
  form->show();
  CentreOnScreen(form);
}
