/*
 * Reads a GUI program's optional file argument with QCommandLineParser. It also answers --help
 * before any display is needed, by running the same parser under a plain QCoreApplication.
 */
#include "ui/command_line.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

std::optional<QString> ReadCommandLine(const QCoreApplication& application, const QString& description,
                                       const QString& fileHelp) {
  QCommandLineParser parser;
  parser.setApplicationDescription(description);
  parser.addHelpOption();
  if (!fileHelp.isEmpty()) parser.addPositionalArgument("FILE", fileHelp, "[FILE]");
  parser.process(application.arguments());
  const QStringList files = parser.positionalArguments();
  // With an empty fileHelp no FILE argument is declared, so any positional word is one too many.
  const qsizetype allowed = fileHelp.isEmpty() ? 0 : 1;
  if (files.size() > allowed) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 allowed ? "only one file can be opened" : "no file is taken; see --help");
    std::exit(EXIT_FAILURE);
  }
  if (files.isEmpty()) return std::nullopt;
  return QFileInfo(files.front()).absoluteFilePath();
}

void PrintHelpWithoutDisplay(int argc, char** argv, const QString& program, const QString& description,
                             const QString& fileHelp) {
  for (int i = 1; i < argc; ++i) {
    const QString argument = QString::fromLocal8Bit(argv[i]);
    // After "--" a word such as "--help" names a file, so no help is printed.
    if (argument == "--") return;
    if (argument == "-h" || argument == "--help" || argument == "-?" || argument == "--help-all") {
      QCoreApplication application(argc, argv);
      QCoreApplication::setApplicationName(program);
      // For a help option, process prints the help and exits the program, so this call does not
      // return.
      ReadCommandLine(application, description, fileHelp);
    }
  }
}
