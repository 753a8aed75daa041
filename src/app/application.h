// The register's application object: Russian standard buttons, the form's fonts, and one
// place where an exception that escapes an event handler is shown in the error box.
#pragma once

#include <QApplication>
#include <QFont>

#include "app/desktop.h"

namespace xdbf::app {

// The form's font family at a height in pixels; Tahoma where the machine has it, else a
// metric-compatible sans font.
QFont FormFont(int pixels);

class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv, TDesktop& desktop);

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  TDesktop& desktop_;
};

// Loads Qt's Russian translation (the standard buttons read "Да"/"Нет", the file dialog is Qt's
// own, in Russian), the font substitutions, and keeps dialog titles whole; for the program and
// for tests that build the window.
void PrepareApplication(QApplication& application);

}  // namespace xdbf::app
