#include "crypter/TFrmMain.h"
#include "ui/application.h"
#include "ui/form_style.h"

int main(int argc, char** argv) {
  TApplication application(argc, argv, "Crypter");
  TFrmMain form;
  form.show();
  CentreOnScreen(&form);
  return application.exec();
}
