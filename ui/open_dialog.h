#pragma once
// The open-file dialog, with filters written "description|patterns|...",
// several patterns separated by ';'.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class TOpenDialog {
 public:
  // Chooses a file for the given Qt name filters; nothing when cancelled.
  using Chooser = std::function<std::optional<QString>(QWidget* parent, const QStringList& nameFilters)>;

  explicit TOpenDialog(QWidget* parent) : parent_(parent) {}

  QString Filter;
  QString FileName;

  // Shows the dialog; true when the user confirmed a file, now in FileName.
  bool Execute();

  // The filter as Qt's name filters: "description (pattern pattern)".
  QStringList NameFilters() const;

  // Replaces the system dialog, for tests.
  void SetChooser(Chooser chooser) { chooser_ = std::move(chooser); }

 private:
  QWidget* parent_;
  Chooser chooser_;
};
