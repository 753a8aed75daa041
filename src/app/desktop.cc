/*
 * Answers the desktop's requests with Qt's standard message boxes, open-file dialog and desktop
 * services. Each dialog method first creates a TArrowWhileAsking guard on the stack. The guard
 * pushes the arrow as an override cursor for the dialog's lifetime and pops it when the method
 * returns. Every box is titled kProgramTitle, and texts reach Qt through ToQ.
 */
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

// The arrow pointer for the life of a dialog, whatever cursor a running command set.
class TArrowWhileAsking {
 public:
  // Override cursors stack, so the restore in the destructor pops only this push. Copying is
  // deleted so that each push is paired with exactly one pop.
  TArrowWhileAsking() { QApplication::setOverrideCursor(Qt::ArrowCursor); }
  ~TArrowWhileAsking() { QApplication::restoreOverrideCursor(); }
  TArrowWhileAsking(const TArrowWhileAsking&) = delete;
  TArrowWhileAsking& operator=(const TArrowWhileAsking&) = delete;
};

}  // namespace

bool TQtDesktop::AskYesNo(QWidget* parent, const std::string& text) {
  const TArrowWhileAsking arrow;
  const auto answer = QMessageBox::information(parent, kProgramTitle, ToQ(text),
                                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  return answer == QMessageBox::Yes;
}

TDesktop::TAnswer TQtDesktop::AskYesNoCancel(QWidget* parent, const std::string& text) {
  const TArrowWhileAsking arrow;
  const auto answer = QMessageBox::question(
      parent, kProgramTitle, ToQ(text), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
      QMessageBox::Cancel);
  if (answer == QMessageBox::Yes) return TAnswer::kYes;
  if (answer == QMessageBox::No) return TAnswer::kNo;
  // Any result other than Yes or No, such as closing the box, counts as Cancel.
  return TAnswer::kCancel;
}

void TQtDesktop::ShowMessage(QWidget* parent, const std::string& text) {
  const TArrowWhileAsking arrow;
  QMessageBox::information(parent, kProgramTitle, ToQ(text));
}

void TQtDesktop::ShowError(QWidget* parent, const std::string& text, const std::string& detail) {
  const TArrowWhileAsking arrow;
  QMessageBox box(QMessageBox::Critical, kProgramTitle, ToQ(text), QMessageBox::Ok, parent);
  // The details button appears only when the detail adds something beyond the message itself.
  if (!detail.empty() && detail != text) box.setDetailedText(ToQ(detail));
  box.exec();
}

std::optional<std::string> TQtDesktop::PickFile(QWidget* parent, const std::string& title) {
  const TArrowWhileAsking arrow;
  const QString chosen = QFileDialog::getOpenFileName(parent, ToQ(title));
  // An empty name is what the dialog returns when the user cancels.
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.toStdString();
}

bool TQtDesktop::OpenPath(const std::string& path) {
  // A relative path is resolved against the process's current directory before it becomes a file
  // URL.
  return QDesktopServices::openUrl(
      QUrl::fromLocalFile(QDir::current().absoluteFilePath(ToQ(path))));
}

}  // namespace xdbf::app
