#include "ui/open_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// "description (a b)" -> {"a", "b"}
QStringList PatternsOf(const QString& nameFilter) {
  const QRegularExpressionMatch match = QRegularExpression(R"(\(([^)]*)\)\s*$)").match(nameFilter);
  return (match.hasMatch() ? match.captured(1) : nameFilter).split(' ', Qt::SkipEmptyParts);
}

std::optional<QString> ShowSystemDialog(QWidget* parent, const QStringList& nameFilters, const QString& folder) {
  TFilteredFileDialog dialog(parent);
  TOpenDialog::Configure(dialog, nameFilters, folder);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

}  // namespace

void TFilteredFileDialog::accept() {
  const QStringList files = selectedFiles();
  if (files.isEmpty() || !QDir::match(PatternsOf(selectedNameFilter()), QFileInfo(files.first()).fileName())) return;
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
