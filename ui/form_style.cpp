#include "ui/form_style.h"

#include <QFont>
#include <QScreen>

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
