#pragma once
// The key a program's key field starts with.
#include <QString>

// The setting "defaultKey" that both programs share (~/.config/qel/qel.conf);
// else, as earlier versions kept it, that of `program`
// (~/.config/qel/PROGRAM.conf); else the demo key.
QString DefaultKeyText(const QString& program);
