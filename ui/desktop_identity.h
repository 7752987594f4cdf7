#pragma once
// How a program shows itself on the desktop: every window carries the icon
// of its desktop entry, and the entry's name lets the window manager and the
// task bar match the windows to it.
#include <QString>

// `desktopId` names the entry (qel-player for qel-player.desktop) and the
// icon; the icon theme's copy is used where one is installed, the program's
// own otherwise.
void PresentAsDesktopProgram(const QString& desktopId);
