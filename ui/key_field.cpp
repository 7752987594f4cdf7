/*
 * Puts a key field into password echo and adds a checkable eye action at its end. Toggling the
 * action switches the echo mode, the icon and the tooltip together.
 */
#include "ui/key_field.h"

#include <QIcon>

namespace {

// The theme's eye where it has one, else our own.
QIcon ShowKeyIcon(bool shown) {
  return shown ? QIcon::fromTheme("view-conceal", QIcon(":/ui/hide-key.svg"))
               : QIcon::fromTheme("view-reveal", QIcon(":/ui/show-key.svg"));
}

}  // namespace

QAction* MaskKeyField(QLineEdit* field) {
  field->setEchoMode(QLineEdit::Password);
  QAction* show = field->addAction(ShowKeyIcon(false), QLineEdit::TrailingPosition);
  show->setText(QObject::tr("Show key"));
  show->setToolTip(QObject::tr("Show the key"));
  show->setCheckable(true);
  // The field is the connection's context, so the lambda is disconnected when the field is
  // destroyed.
  QObject::connect(show, &QAction::toggled, field, [field, show](bool shown) {
    field->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    show->setIcon(ShowKeyIcon(shown));
    show->setToolTip(shown ? QObject::tr("Hide the key") : QObject::tr("Show the key"));
  });
  return show;
}
