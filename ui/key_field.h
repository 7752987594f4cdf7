#pragma once
// The key fields of both windows: a key on screen is for anyone who sees or
// captures the screen, so the field masks it, and an action inside the
// field shows it while the user keeps it checked.
#include <QAction>
#include <QLineEdit>

// Masks `field`'s text and adds the checkable action "Show key" at its
// trailing end; gives the action.
QAction* MaskKeyField(QLineEdit* field);
