#pragma once
// The open-file dialog, with filters written "description|patterns|...",
// several patterns separated by ';'.
#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

// The system's file dialog, which takes only a file that its selected filter
// shows: by its Open button and by Return alike (Qt greys the one and lets
// the other through for a name typed in). A folder chosen either way is
// entered.
class TFilteredFileDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;
  void accept() override;
};

class TOpenDialog {
 public:
  // Chooses a file for the given Qt name filters, starting in `folder`
  // (empty: the system's choice); nothing when cancelled.
  using Chooser =
      std::function<std::optional<QString>(QWidget* parent, const QStringList& nameFilters, const QString& folder)>;

  explicit TOpenDialog(QWidget* parent) : parent_(parent) {}

  QString Filter;
  QString FileName;

  // Shows the dialog where the last file was chosen; true when the user
  // confirmed a file, now in FileName.
  bool Execute();

  // Takes `file` as if the user had chosen it.
  void Choose(const QString& file);

  // The filter as Qt's name filters: "description (pattern pattern)".
  QStringList NameFilters() const;

  // Replaces the system dialog, for tests.
  void SetChooser(Chooser chooser) { chooser_ = std::move(chooser); }

  // The system dialog as Execute shows it: the filters by their patterns
  // alone, as written, and the folder to start in.
  static void Configure(QFileDialog& dialog, const QStringList& nameFilters, const QString& folder);

 private:
  QWidget* parent_;
  Chooser chooser_;
  QString folder_;  // of the last file chosen, for this run
};
