#pragma once
// The key a program's key field starts with.
#include <QString>

// What the key fields start with when no setting says otherwise. It is in
// every copy of the programs, so it protects nothing.
inline constexpr char kZRCryptoDemoKey[] = "7d90c4e1b35af28e06c9d14f7ab352e8";

// The setting "defaultKey" that both programs share (~/.config/qel/qel.conf);
// else, as earlier versions kept it, that of `program`
// (~/.config/qel/PROGRAM.conf); else the demo key.
QString DefaultKeyText(const QString& program);
