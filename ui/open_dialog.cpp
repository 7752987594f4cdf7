#include "ui/open_dialog.h"

#include <QFileDialog>

namespace {

std::optional<QString> ShowSystemDialog(QWidget* parent, const QStringList& nameFilters) {
  QFileDialog dialog(parent);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(nameFilters);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

}  // namespace

QStringList TOpenDialog::NameFilters() const {
  const QStringList parts = Filter.split('|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    filters << parts[i] + " (" + parts[i + 1].split(';', Qt::SkipEmptyParts).join(' ') + ")";
  }
  return filters;
}

bool TOpenDialog::Execute() {
  const auto chosen = (chooser_ ? chooser_ : ShowSystemDialog)(parent_, NameFilters());
  if (!chosen) return false;
  FileName = *chosen;
  return true;
}
