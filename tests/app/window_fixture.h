// A register window over a private program folder, with a desktop whose questions, picked
// files and opened paths the test controls and sees.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop.h"
#include "app/register_window.h"
#include "dataset/table_dataset.h"
#include "support/temp_dir.h"

namespace xdbf::app::testing {

class TFakeDesktop final : public TDesktop {
 public:
  bool AskYesNo(QWidget*, const std::string& text) override {
    questions.push_back(text);
    return answer_yes;
  }
  TAnswer AskYesNoCancel(QWidget*, const std::string& text) override {
    questions.push_back(text);
    return save_answer;
  }
  void ShowMessage(QWidget*, const std::string& text) override { messages.push_back(text); }
  void ShowError(QWidget*, const std::string& text, const std::string& detail) override {
    errors.push_back(text);
    error_details.push_back(detail);
  }
  std::optional<std::string> PickFile(QWidget*, const std::string& title) override {
    picker_titles.push_back(title);
    return picked_file;
  }
  bool OpenPath(const std::string& path) override {
    opened.push_back(path);
    return opener_present;
  }

  bool answer_yes = true;
  // The answer to "save the changes?" questions.
  TAnswer save_answer = TAnswer::kCancel;
  // Whether the desktop has a program that opens paths.
  bool opener_present = true;
  std::optional<std::string> picked_file;
  std::vector<std::string> questions, messages, picker_titles, opened;
  // The error boxes' texts (Russian) and their details (the engine's messages).
  std::vector<std::string> errors, error_details;
};

// Field values by name; dates as yyyy-mm-dd.
using TValues = std::map<std::string, std::string>;

// The register's four tables, empty, in the folder; `skip` names one to leave out.
void CreateRegisterTables(const std::string& folder, const std::string& skip = "");
// Appends a document (deleted when asked) to "reestr.shd" in the folder.
void AddDocument(const std::string& folder, const TValues& values, bool deleted = false);
// Sets PN of the one record of a counter table, appending it when there is none.
void SetCounter(const std::string& folder, const std::string& table, int value);

// The table's records (deleted ones too, with "_deleted" = "1"), every field as AsString.
std::vector<TValues> ReadTable(const std::string& folder, const std::string& table);

// What a save says when another copy of the program changed the document meanwhile.
inline constexpr const char* kChangedByAnotherUser =
    "Документ изменён другим пользователем. Ваши изменения не сохранены; будут показаны "
    "сохранённые данные.";

// Today as the date fields show it.
std::string Today();

// The grid's column of the registration number.
inline constexpr int kNumberColumn = 1;

class WindowTest : public ::testing::Test {
 protected:
  WindowTest();
  ~WindowTest() override;

  // Builds the window over the folder's tables (FormCreate runs).
  TForm1& Start();
  // Lets queued work of the window (the grid following the dataset) run.
  static void Settle();
  void Click(QWidget* control);
  // A click on a cell of the grid, and on a column's title.
  void ClickCell(int row, int column);
  void ClickTitle(int logical_column);
  // The grid's row that shows the registration number (a failure when none does).
  int RowOf(const QString& number);
  // Types text into a control one character at a time, as a user would.
  static void Type(QWidget* control, const QString& text);
  // Makes the window the active one, so that focus and shortcuts work as for a user.
  void Activate();
  // A key pressed and released on the keyboard: it goes to the widget that has the focus.
  static void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  // The widget that has the focus, or nullptr.
  static QWidget* Focused() { return QApplication::focusWidget(); }
  std::vector<TValues> Documents() const { return ReadTable(dir.Path(), "reestr.shd"); }

  xdbf::testing::TempDir dir;
  TFakeDesktop desktop;
  // The window's today, given to it by Start.
  TToday today = platform::Date;
  std::unique_ptr<TForm1> form;

 private:
  std::filesystem::path old_folder_;
};

}  // namespace xdbf::app::testing
