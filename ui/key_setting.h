#pragma once
// The key a program's key field starts with.
#include <QString>

// What the key fields start with when no setting says otherwise. It is in
// every copy of the programs, so it protects nothing.
inline constexpr char kZRCryptoDemoKey[] = "7d90c4e1b35af28e06c9d14f7ab352e8";

// The setting "defaultKey" that both programs share (~/.config/qel/qel.conf);
// else, as earlier versions kept it, that of `program`
// (~/.config/qel/PROGRAM.conf); else the demo key.
//
// The key is the text after "defaultKey=" up to the end of its line, byte
// for byte, in UTF-8: no quoting, escapes or lists as in other settings, so
// that the key that protects the files is the one the user wrote. A key that
// cannot be taken whole (not UTF-8, a control character, too long for the
// field, set twice or written otherwise) is refused with a message naming
// the file and the line, and the demo key is given.
QString DefaultKeyText(const QString& program);
