// The register of incoming and outgoing documents.
#include "app/application.h"
#include "app/desktop.h"
#include "app/unit1.h"
#include "platform/path.h"

int main(int argc, char** argv) {
  xdbf::app::TQtDesktop desktop;
  xdbf::app::TApplication application(argc, argv, desktop);
  xdbf::app::TForm1 form(desktop, xdbf::platform::ProgramFolder());
  form.showMaximized();
  return application.exec();
}
