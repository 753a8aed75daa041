#include "app/desktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace xdbf::app {

namespace {

QString ToQ(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

bool TQtDesktop::AskYesNo(QWidget* parent, const std::string& text) {
  const auto answer =
      QMessageBox::information(parent, QApplication::applicationName(), ToQ(text),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
  return answer == QMessageBox::Yes;
}

void TQtDesktop::ShowMessage(QWidget* parent, const std::string& text) {
  QMessageBox::information(parent, QApplication::applicationName(), ToQ(text));
}

void TQtDesktop::ShowError(QWidget* parent, const std::string& message) {
  QMessageBox::critical(parent, QApplication::applicationName(), ToQ(message));
}

std::optional<std::string> TQtDesktop::PickFile(QWidget* parent, const std::string& title) {
  const QString chosen = QFileDialog::getOpenFileName(parent, ToQ(title));
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.toStdString();
}

void TQtDesktop::OpenPath(const std::string& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::current().absoluteFilePath(ToQ(path))));
}

}  // namespace xdbf::app
