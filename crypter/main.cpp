#include "crypter/TFrmMain.h"
#include "ui/application.h"
#include "ui/command_line.h"
#include "ui/desktop_identity.h"
#include "ui/form_style.h"

int main(int argc, char** argv) {
  TApplication application(argc, argv, "Crypter");
  ReadCommandLine(application,
                  "Encrypts a media file into a protected media file (.qel) beside it, and decrypts one back.");
  PresentAsDesktopProgram("qel-crypter");
  TFrmMain form;
  ShowCentred(&form);
  return application.exec();
}
