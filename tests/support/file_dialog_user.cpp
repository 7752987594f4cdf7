#include "tests/support/file_dialog_user.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

namespace qel_test {

namespace {

QLineEdit* NameField(QFileDialog& dialog) { return dialog.findChild<QLineEdit*>("fileNameEdit"); }

// The list of names that typing brings up, which takes the next key or
// click for itself, as it does from a user.
QAbstractItemView* ShownSuggestions(QFileDialog& dialog) {
  QLineEdit* field = NameField(dialog);
  QCompleter* completer = field ? field->completer() : nullptr;
  return completer && completer->popup()->isVisible() ? completer->popup() : nullptr;
}

// The list or the detail view, whichever the dialog shows.
QAbstractItemView* ShownFiles(QFileDialog& dialog) {
  for (const char* name : {"listView", "treeView"}) {
    auto* view = dialog.findChild<QAbstractItemView*>(name);
    if (view && view->isVisible()) return view;
  }
  return nullptr;
}

// The row of `name` in the dialog's view, once the folder has loaded.
QModelIndex RowOf(QAbstractItemView& list, const QString& name) {
  const QAbstractItemModel* model = list.model();
  for (int row = 0; row < model->rowCount(list.rootIndex()); ++row) {
    const QModelIndex index = model->index(row, 0, list.rootIndex());
    if (index.data().toString() == name) return index;
  }
  return {};
}

DialogStep OnRow(const QString& name, std::function<void(QWidget* viewport, QPoint where)> act) {
  return [=](QFileDialog& dialog) {
    QAbstractItemView* list = ShownFiles(dialog);
    const QModelIndex index = list ? RowOf(*list, name) : QModelIndex();
    if (!index.isValid()) return false;
    list->scrollTo(index);
    const QRect rect = list->visualRect(index);
    if (!list->viewport()->rect().contains(rect.center())) return false;
    act(list->viewport(), rect.center());
    return true;
  };
}

QPushButton* OpenButton(QFileDialog& dialog) {
  auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
  return buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
}

}  // namespace

DialogStep Type(const QString& text) {
  return [=](QFileDialog& dialog) {
    QLineEdit* field = NameField(dialog);
    if (!field) return false;
    // A user types into the field of the window in front: the dialog keeps
    // its list's selection in step with the text only while the field has
    // the focus.
    QApplication::setActiveWindow(&dialog);
    field->setFocus();
    if (!field->hasFocus()) return false;
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    return true;
  };
}

DialogStep PressReturn() {
  return [](QFileDialog& dialog) {
    QLineEdit* field = NameField(dialog);
    if (!field) return false;
    QTest::keyClick(field, Qt::Key_Return);
    return true;
  };
}

// Qt enables the button once its folder's listing holds what was typed.
DialogStep ClickOpen() {
  return [](QFileDialog& dialog) {
    QPushButton* button = OpenButton(dialog);
    if (!button || !button->isEnabled()) return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
  };
}

DialogStep ClickOpenEnabledOrNot() {
  return [](QFileDialog& dialog) {
    QPushButton* button = OpenButton(dialog);
    if (!button) return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
  };
}

DialogStep ClickRow(const QString& name) {
  return OnRow(name, [](QWidget* viewport, QPoint where) { QTest::mouseClick(viewport, Qt::LeftButton, {}, where); });
}

DialogStep DoubleClickRow(const QString& name) {
  // As a mouse sends it: a click, then the second press that makes it double.
  return OnRow(name, [](QWidget* viewport, QPoint where) {
    QTest::mouseClick(viewport, Qt::LeftButton, {}, where);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, where);
  });
}

DialogStep WaitUntilIn(const QString& folder) {
  return [=](QFileDialog& dialog) { return QDir(dialog.directory()) == QDir(folder); };
}

FileDialogUser::FileDialogUser(std::vector<DialogStep> steps, std::chrono::milliseconds deadline)
    : steps_(std::move(steps)), deadline_(std::chrono::steady_clock::now() + deadline) {
  timer_.setInterval(10);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
  timer_.start();
}

void FileDialogUser::Tick() {
  auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
  if (!dialog || !dialog->isVisible()) return;
  left_open_ = next_ == steps_.size();
  if (left_open_ || std::chrono::steady_clock::now() > deadline_) {
    timer_.stop();
    dialog->reject();
    return;
  }
  // The user dismisses the suggestions before the next step.
  if (QAbstractItemView* suggestions = ShownSuggestions(*dialog)) {
    QTest::keyClick(suggestions, Qt::Key_Escape);
    return;
  }
  if (steps_[next_](*dialog)) ++next_;
}

}  // namespace qel_test
