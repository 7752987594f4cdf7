#pragma once
// What a program takes from its command line once Qt (and GStreamer) have
// taken their own options.
#include <QCoreApplication>
#include <QString>
#include <optional>

// --help and -h print a short usage and end the program; an unknown option
// or a second file is bad usage, reported on standard error with exit
// status 1. With an empty `fileHelp` the program takes no file. Gives the
// file named, as an absolute path.
std::optional<QString> ReadCommandLine(const QCoreApplication& application, const QString& description,
                                       const QString& fileHelp = {});

// Before the program's own application object, which needs a display:
// when the command line asks for help, prints it as ReadCommandLine does
// and ends the program, so that --help works where no display is.
void PrintHelpWithoutDisplay(int argc, char** argv, const QString& program, const QString& description,
                             const QString& fileHelp = {});
