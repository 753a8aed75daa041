#include "app/application.h"

#include <QLibraryInfo>
#include <QTranslator>
#include <exception>

#include "app/title_room.h"
#include "app/user_messages.h"

namespace xdbf::app {

QFont FormFont(int pixels) {
  QFont font("Tahoma");
  font.setPixelSize(pixels);
  return font;
}

TApplication::TApplication(int& argc, char** argv, TDesktop& desktop)
    : QApplication(argc, argv), desktop_(desktop) {
  PrepareApplication(*this);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ReportError(desktop_, activeWindow(), error.what());
  }
  return false;
}

void PrepareApplication(QApplication& application) {
  application.setApplicationName("reestr");
  // Liberation Sans is close to Tahoma's widths; DejaVu Sans is wider but always there.
  QFont::insertSubstitutions("Tahoma", {"Liberation Sans", "DejaVu Sans"});
  auto* translator = new QTranslator(&application);
  if (translator->load("qtbase_ru", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(translator);
  // The desktop's own dialogs speak the session's language, often English; Qt's speak the
  // translation loaded above.
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  KeepDialogTitlesWhole(application);
}

}  // namespace xdbf::app
