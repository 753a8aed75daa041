// The program started as a user starts it: the folder question, the folder dialog and the
// damage question are the real boxes, answered by clicks as a user would.
#pragma once

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/folder_prompt.h"
#include "app/start_up.h"
#include "window_fixture.h"

namespace xdbf::app::testing {

// Answers the modal windows the program shows, in turn, as a user would.
class TModalAnswers {
 public:
  using TAnswer = std::function<void(QWidget*)>;

  TModalAnswers() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start();
  }

  void Then(TAnswer answer) { answers_.push_back(std::move(answer)); }

  // The texts of the boxes answered so far.
  std::vector<std::string> texts;
  // The captions of each box's buttons.
  std::vector<std::vector<std::string>> buttons;

 private:
  void Look() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    if (answers_.empty()) {
      ADD_FAILURE() << "an unexpected window: " << modal->windowTitle().toStdString() << " "
                    << (qobject_cast<QMessageBox*>(modal)
                            ? qobject_cast<QMessageBox*>(modal)->text().toStdString()
                            : "");
      modal->close();
      return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      texts.push_back(box->text().toStdString());
      std::vector<std::string> captions;
      for (QAbstractButton* button : box->buttons())
        captions.push_back(button->text().toStdString());
      buttons.push_back(captions);
    }
    TAnswer answer = std::move(answers_.front());
    answers_.pop_front();
    answer(modal);
  }

  QTimer timer_;
  std::deque<TAnswer> answers_;
};

inline TModalAnswers::TAnswer ClickButton(const std::string& caption) {
  return [caption](QWidget* modal) {
    for (QPushButton* button : modal->findChildren<QPushButton*>()) {
      if (button->text().toStdString() == caption) {
        QTest::mouseClick(button, Qt::LeftButton);
        return;
      }
    }
    ADD_FAILURE() << "no button " << caption;
    modal->close();
  };
}

// Goes to the folder in the dialog (as double clicks on its way would) and clicks the
// dialog's button that takes it.
inline TModalAnswers::TAnswer ChooseInDialog(const std::string& folder) {
  return [folder](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr) << "not a file dialog";
    dialog->setDirectory(QString::fromStdString(folder));
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    for (QAbstractButton* button : buttons->buttons()) {
      if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) {
        QTest::mouseClick(button, Qt::LeftButton);
        return;
      }
    }
    ADD_FAILURE() << "the dialog has no button that takes the folder";
    dialog->reject();
  };
}

class ProgramStartTest : public WindowTest {
 protected:
  ProgramStartTest()
      : settings(QString::fromStdString(dir.File("settings.ini")), QSettings::IniFormat) {}

  // The program started with these arguments (after its name).
  void StartProgram(const std::vector<std::string>& arguments) {
    const TCommandLine line = ParseCommandLine(arguments);
    ASSERT_EQ(line.action, TCommandLine::TAction::kOpen);
    form = OpenRegisterWindow(line.folder, desktop, prompt, settings, program_folder);
    if (form == nullptr) return;
    form->resize(1010, 650);
    form->show();
    Settle();
  }

  std::string Folder(const std::string& name) {
    std::filesystem::create_directories(dir.File(name));
    return dir.File(name);
  }

  QSettings settings;
  TQtFolderPrompt prompt;
  TModalAnswers answers;
  std::string program_folder = dir.File("program");
};

}  // namespace xdbf::app::testing
