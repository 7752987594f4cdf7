#include "ui/open_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QRegularExpression kPatternsAtEnd(R"(^(.*)\(([^)]*)\)\s*$)");

// "description (a b)" -> {"a", "b"}
QStringList PatternsOf(const QString& nameFilter) {
  const QRegularExpressionMatch match = kPatternsAtEnd.match(nameFilter);
  return (match.hasMatch() ? match.captured(2) : nameFilter).split(' ', Qt::SkipEmptyParts);
}

// "description (a b)" -> "description"
QString DescriptionOf(const QString& nameFilter) {
  const QRegularExpressionMatch match = kPatternsAtEnd.match(nameFilter);
  return match.hasMatch() ? match.captured(1).trimmed() : nameFilter;
}

// With the details hidden, Qt's widget dialog gives the entry's visible
// text, the description alone: the patterns are those of the filter it
// stands for.
QStringList SelectedPatterns(const QFileDialog& dialog) {
  const QString selected = dialog.selectedNameFilter();
  for (const QString& filter : dialog.nameFilters()) {
    if (filter == selected || DescriptionOf(filter) == selected) return PatternsOf(filter);
  }
  return PatternsOf(selected);
}

std::optional<QString> ShowSystemDialog(QWidget* parent, const QStringList& nameFilters, const QString& folder) {
  TFilteredFileDialog dialog(parent);
  TOpenDialog::Configure(dialog, nameFilters, folder);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

}  // namespace

// The rows Qt selected while a path was typed stay selected, the folders on
// the way among them, in the order they were selected: the last is the
// name in the field. Qt's own accept would enter the first folder instead.
// A folder chosen goes to Qt, which enters it.
void TFilteredFileDialog::accept() {
  const QStringList files = selectedFiles();
  if (files.isEmpty()) return;
  const QFileInfo chosen(files.last());
  if (!chosen.isDir() && !QDir::match(SelectedPatterns(*this), chosen.fileName())) return;
  if (files.size() > 1) selectFile(chosen.absoluteFilePath());
  QFileDialog::accept();
}

void TOpenDialog::Configure(QFileDialog& dialog, const QStringList& nameFilters, const QString& folder) {
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setNameFilters(nameFilters);
  if (!folder.isEmpty()) dialog.setDirectory(folder);
}

QStringList TOpenDialog::NameFilters() const {
  const QStringList parts = Filter.split('|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    filters << parts[i] + " (" + parts[i + 1].split(';', Qt::SkipEmptyParts).join(' ') + ")";
  }
  return filters;
}

bool TOpenDialog::Execute() {
  const auto chosen = (chooser_ ? chooser_ : ShowSystemDialog)(parent_, NameFilters(), folder_);
  if (!chosen) return false;
  Choose(*chosen);
  return true;
}

void TOpenDialog::Choose(const QString& file) {
  FileName = file;
  folder_ = QFileInfo(FileName).absolutePath();
}
