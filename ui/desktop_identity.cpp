/*
 * Gives every window of the program the desktop entry's name and icon.
 */
#include "ui/desktop_identity.h"

#include <QGuiApplication>
#include <QIcon>

void PresentAsDesktopProgram(const QString& desktopId) {
  QGuiApplication::setDesktopFileName(desktopId);
  QGuiApplication::setWindowIcon(QIcon::fromTheme(desktopId, QIcon(":/icons/" + desktopId + ".svg")));
}
