#pragma once
// The key a program's key field starts with.
#include <QString>

// The setting "defaultKey" of `program` (~/.config/qel/PROGRAM.conf), or the
// demo key.
QString DefaultKeyText(const QString& program);
