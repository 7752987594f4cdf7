#pragma once
// What both windows' key fields do, checked through the real field: the key
// is masked, and the show action inside the field, pressed as a user
// presses it, shows the key until pressed again; the text stays the same.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QToolButton>

namespace qel_test {

inline void ExpectMaskedWithShowAction(QLineEdit* field) {
  const QString text = field->text();
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  EXPECT_EQ(field->displayText().size(), text.size());
  EXPECT_NE(field->displayText(), text);
  const auto buttons = field->findChildren<QToolButton*>();
  ASSERT_EQ(buttons.size(), 1);
  QToolButton* show = buttons.front();
  ASSERT_NE(show->defaultAction(), nullptr);
  EXPECT_TRUE(show->defaultAction()->isCheckable());
  EXPECT_FALSE(show->defaultAction()->icon().isNull());
  EXPECT_EQ(show->defaultAction()->text().toStdString(), "Show key");
  EXPECT_EQ(show->focusPolicy(), Qt::NoFocus) << "the tab order would change";
  show->click();
  EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(field->displayText(), text);
  show->click();
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  EXPECT_EQ(field->text(), text);
}

}  // namespace qel_test
