#pragma once
// The look both windows share, and the key field's default.
#include <QLabel>
#include <QString>
#include <QWidget>

// Button-face background and an 8-point sans-serif font, 11 pixels high.
void ApplyFormStyle(QWidget* form);

// A label at (left, top) that sizes itself to its text.
QLabel* PlaceLabel(QWidget* parent, int left, int top, const QString& text);

// Centres a window on its screen.
void CentreOnScreen(QWidget* form);

// The key text a key field starts with: the setting "defaultKey" of the
// program, or the shipped default.
QString DefaultKeyText(const QString& program);
inline constexpr const char* kShippedDefaultKey = "7d90c4e1b35af28e06c9d14f7ab352e8";
