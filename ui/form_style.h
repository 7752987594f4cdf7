#pragma once
// The look both windows share.
#include <QLabel>
#include <QString>
#include <QWidget>

// Button-face background and an 8-point sans-serif font, 11 pixels high.
void ApplyFormStyle(QWidget* form);

// A label at (left, top) that sizes itself to its text.
QLabel* PlaceLabel(QWidget* parent, int left, int top, const QString& text);

// Centres a window on its screen.
void CentreOnScreen(QWidget* form);

// Shows a window centred on its screen: at once, and again once the window
// manager has framed it, so that the frame sits in the middle rather than
// the client area.
void ShowCentred(QWidget* form);
