#include "graph/filter_graph.h"
#include "player/TForm1.h"
#include "ui/application.h"
#include "ui/form_style.h"

int main(int argc, char** argv) {
  StartMediaLayer(argc, argv);
  TApplication application(argc, argv, "QEL_Player");
  TForm1 form;
  form.show();
  CentreOnScreen(&form);
  return application.exec();
}
