// What the register asks of the desktop: questions, the error box, picking a file and opening
// a file with its default program. The window talks to the desktop only through this, so tests
// answer the questions and see what would be opened.
#pragma once

#include <optional>
#include <string>

class QWidget;

namespace xdbf::app {

// The title of the program's message boxes.
inline constexpr const char* kProgramTitle = "Реестр документов";

class TDesktop {
 public:
  virtual ~TDesktop() = default;

  // A question with the buttons Yes and No; true for Yes. No is the default answer, so a
  // hurried Enter changes nothing.
  virtual bool AskYesNo(QWidget* parent, const std::string& text) = 0;
  // A question about unsaved work with the buttons Yes, No and Cancel.
  enum class TAnswer { kYes, kNo, kCancel };
  virtual TAnswer AskYesNoCancel(QWidget* parent, const std::string& text) = 0;
  // A plain message with an OK button.
  virtual void ShowMessage(QWidget* parent, const std::string& text) = 0;
  // The error box for a command that failed: the text for the user and, behind a button, the
  // detail (the message as the engine raised it).
  virtual void ShowError(QWidget* parent, const std::string& text, const std::string& detail) = 0;
  // A file chosen in an open dialog, or nothing when the user cancels.
  virtual std::optional<std::string> PickFile(QWidget* parent, const std::string& title) = 0;
  // Asks the desktop to open the file or folder with its default program; false when no
  // program took it (no opener, no association), so that the user can be told.
  virtual bool OpenPath(const std::string& path) = 0;
};

// The real desktop: Qt's message boxes and file dialog, and the desktop services. While a box
// is open the mouse pointer is the normal arrow, even in the middle of a busy command.
class TQtDesktop final : public TDesktop {
 public:
  bool AskYesNo(QWidget* parent, const std::string& text) override;
  TAnswer AskYesNoCancel(QWidget* parent, const std::string& text) override;
  void ShowMessage(QWidget* parent, const std::string& text) override;
  void ShowError(QWidget* parent, const std::string& text, const std::string& detail) override;
  std::optional<std::string> PickFile(QWidget* parent, const std::string& title) override;
  bool OpenPath(const std::string& path) override;
};

}  // namespace xdbf::app
