/*
 * Starts the crypter. It disables core dumps and handles help and the command line before it
 * creates the application, then shows the main window centred and runs the Qt event loop.
 */
#include "client/core_dumps.h"
#include "crypter/TFrmMain.h"
#include "ui/application.h"
#include "ui/command_line.h"
#include "ui/desktop_identity.h"
#include "ui/form_style.h"

namespace {

const QString kDescription =
    "Encrypts a media file into a protected media file (.qel) beside it, and decrypts one back.";

}  // namespace

int main(int argc, char** argv) {
  DisableCoreDumps();
  PrintHelpWithoutDisplay(argc, argv, "Crypter", kDescription);
  TApplication application(argc, argv, "Crypter");
  ReadCommandLine(application, kDescription);
  PresentAsDesktopProgram("qel-crypter");
  TFrmMain form;
  ShowCentred(&form);
  return application.exec();
}
