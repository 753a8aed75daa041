/*
 * Asks about an unusable or damaged register folder in a Qt message box with its own buttons and
 * maps the clicked button to a TFolderChoice. The create or repair button is added only when
 * allowed; otherwise its pointer stays null, and the comparisons guard against that null.
 * ChooseFolder wraps the folder dialog.
 */
#include "app/folder_prompt.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "app/desktop.h"

namespace xdbf::app {

TFolderChoice TQtFolderPrompt::Ask(const std::string& text, bool can_create) {
  QMessageBox box(QMessageBox::Warning, kProgramTitle, QString::fromStdString(text));
  QPushButton* create =
      can_create ? box.addButton(kCreateRegisterCaption, QMessageBox::AcceptRole) : nullptr;
  QPushButton* choose = box.addButton(kChooseFolderCaption, QMessageBox::ActionRole);
  QPushButton* quit = box.addButton(kQuitCaption, QMessageBox::RejectRole);
  // Create is the default when offered, otherwise choosing a folder is.
  box.setDefaultButton(create != nullptr ? create : choose);
  box.setEscapeButton(quit);
  box.exec();
  // The null check keeps a null clicked button from matching a create button that was never added.
  if (box.clickedButton() == create && create != nullptr) return TFolderChoice::kCreateRegister;
  if (box.clickedButton() == choose) return TFolderChoice::kChooseFolder;
  // Escape, closing the box and the quit button all end here.
  return TFolderChoice::kQuit;
}

TFolderChoice TQtFolderPrompt::AskAboutDamage(const std::string& text, bool can_repair) {
  QMessageBox box(QMessageBox::Critical, kProgramTitle, QString::fromStdString(text));
  QPushButton* repair =
      can_repair ? box.addButton(kRepairCaption, QMessageBox::AcceptRole) : nullptr;
  QPushButton* choose = box.addButton(kChooseFolderCaption, QMessageBox::ActionRole);
  QPushButton* quit = box.addButton(kQuitCaption, QMessageBox::RejectRole);
  // Here Quit is the default, unlike Ask, so Enter writes nothing.
  box.setDefaultButton(quit);
  box.setEscapeButton(quit);
  box.exec();
  if (box.clickedButton() == repair && repair != nullptr) return TFolderChoice::kRepair;
  if (box.clickedButton() == choose) return TFolderChoice::kChooseFolder;
  return TFolderChoice::kQuit;
}

std::optional<std::string> TQtFolderPrompt::ChooseFolder(const std::string& start) {
  // The dialog opens at the start folder if it exists, otherwise at the home folder.
  const QString from = QDir(QString::fromStdString(start)).exists() ? QString::fromStdString(start)
                                                                    : QDir::homePath();
  const QString chosen = QFileDialog::getExistingDirectory(nullptr, kChooseFolderTitle, from);
  // An empty result means the dialog was cancelled.
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.toStdString();
}

}  // namespace xdbf::app
