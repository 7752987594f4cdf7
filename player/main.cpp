/*
 * Starts the player in a fixed order: core dumps are turned off, the media layer is started and
 * help is printed before any window exists. The application, the command line and the desktop
 * identity follow. The window is then shown centred, and any file named on the command line is
 * opened once the event loop runs.
 */
#include <QTimer>

#include "client/core_dumps.h"
#include "graph/filter_graph.h"
#include "player/TForm1.h"
#include "ui/application.h"
#include "ui/command_line.h"
#include "ui/desktop_identity.h"
#include "ui/form_style.h"

namespace {

const QString kDescription = "Plays a protected media file (.qel) with its key.";
const QString kFileHelp = "A protected media file to open on start, with the key the key field holds.";

}  // namespace

int main(int argc, char** argv) {
  DisableCoreDumps();
  StartMediaLayer(argc, argv);
  PrintHelpWithoutDisplay(argc, argv, "QEL_Player", kDescription, kFileHelp);
  TApplication application(argc, argv, "QEL_Player");
  const auto file = ReadCommandLine(application, kDescription, kFileHelp);
  PresentAsDesktopProgram("qel-player");
  TForm1 form;
  ShowCentred(&form);
  // Opened once the window is up, so a failure shows as every other does.
  if (file) QTimer::singleShot(0, &form, Guarded([&form, &file] { form.OpenFile(*file); }));
  return application.exec();
}
