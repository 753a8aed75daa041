// The register's window: the grid of documents, the panel of the current document and the
// commands along the bottom. Controls keep their numbered names and handlers are named after
// the control and the event; every handler runs to completion, and an exception that leaves
// one reaches the desktop's error box while the program goes on.
// The form's members are defined in one file for each concern, register_window_*.cc, named in
// the sections below: every command works on the same tables, controls and panel record, which
// helper classes would each have to be handed.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/date_time_picker.h"
#include "app/db_grid.h"
#include "app/design_surface.h"
#include "app/desktop.h"
#include "app/grid_model.h"
#include "dataset/table_dataset.h"
#include "db/data_source.h"
#include "platform/date_time.h"

namespace xdbf::app {

// The date the window takes for today, which decides the overdue documents.
using TToday = std::function<platform::TDateTime()>;

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // table_folder holds the four tables (normally the program's folder); reports and
  // attachments go to the process's current folder. today is the system's date unless given.
  TForm1(TDesktop& desktop, std::string table_folder, QWidget* parent = nullptr,
         TToday today = platform::Date);
  ~TForm1() override;

  // --- Tables ---
  // xDbf1 the documents, xDbf2 the save counter, xDbf3 the last search, xDbf4 the number
  // counter (see register_layout.h).
  dataset::TxDbf xDbf1, xDbf2, xDbf3, xDbf4;
  db::TDataSource DataSource1, DataSource2, DataSource3, DataSource4;

  // --- Controls, in the order of the form's design ---
  // The form's design area, which lays the controls out by their anchors.
  TDesignSurface* Surface;
  // Shape2 — the window's background; Shape1 — the panel's white frame.
  QFrame* Shape2;
  QFrame* Shape1;
  // BitBtn1 — close the program.
  QPushButton* BitBtn1;
  // GridModel, DBGrid1 — the grid of shown documents, following xDbf1.
  TDBGridModel* GridModel;
  TDBGrid* DBGrid1;
  // BitBtn2 — register a new, empty document under the next number.
  QPushButton* BitBtn2;
  // BitBtn4 — open the document's attached file.
  QPushButton* BitBtn4;
  // Edit3, Edit4, Edit5 — hidden, unused. Edit6 — the document's number; Edit7 — the
  // counterparty; Edit8 — the employee; Edit9 — the control date while empty; Edit10 — the
  // execution date while empty; Edit11 — the subject; Edit12 — the resolution.
  QLineEdit *Edit3, *Edit4, *Edit5, *Edit6, *Edit7, *Edit8, *Edit9, *Edit10, *Edit11, *Edit12;
  // BitBtn8 — delete the panel's document.
  QPushButton* BitBtn8;
  // BitBtn9 — mark the panel's document executed today.
  QPushButton* BitBtn9;
  // Edit14 — the text to search for.
  QLineEdit* Edit14;
  // "по части слова": the text search finds the text anywhere in the field, ignoring case.
  QCheckBox* CheckBox1;
  // BitBtn10 — search the register by ComboBox1's kind.
  QPushButton* BitBtn10;
  // BitBtn11 — the list report of the shown documents.
  QPushButton* BitBtn11;
  // ComboBox1 — the kind of search.
  QComboBox* ComboBox1;
  // The panel's captions (Label4 to Label6 hidden, over the hidden edits).
  QLabel *Label4, *Label5, *Label6, *Label7, *Label8, *Label9, *Label10, *Label11, *Label13;
  // BitBtn12 — the card report of the current document.
  QPushButton* BitBtn12;
  // Hidden, unused.
  QLabel *Image8, *Image9, *Image10;
  QLabel* Label12;
  // BitBtn3 — register a copy of the panel's document under the next number.
  QPushButton* BitBtn3;
  // RadioButton1 — incoming, RadioButton2 — outgoing: the panel document's direction.
  QRadioButton* RadioButton1;
  QRadioButton* RadioButton2;
  // Edit1 — the document's type.
  QLineEdit* Edit1;
  QLabel* Label14;
  // Memo1 — the message's text.
  QPlainTextEdit* Memo1;
  QLabel* Label15;
  // BitBtn5 — save the panel into the document.
  QPushButton* BitBtn5;
  QLabel* Label16;
  // Edit13 — the attached file: the picked path, then the stored name.
  QLineEdit* Edit13;
  // BitBtn6 — pick the file to attach.
  QPushButton* BitBtn6;
  // DateTimePicker1 — the control date; DateTimePicker2 — the execution date (shown while set).
  TDateTimePicker* DateTimePicker1;
  TDateTimePicker* DateTimePicker2;
  // Label1 — the count of shown and overdue documents.
  QLabel* Label1;
  // RadioGroup1 — show incoming, outgoing or all documents.
  QGroupBox* RadioGroup1;
  QButtonGroup* RadioGroup1Items;
  // Memo2 — hidden; holds the last card report's page.
  QPlainTextEdit* Memo2;
  // Button1, Button2 — hidden: the first index maintenance, which rebuilt and deleted the
  // register's index file.
  QPushButton* Button1;
  QPushButton* Button2;
  // DateTimePicker3, DateTimePicker4 — the first and last day of a date search.
  TDateTimePicker* DateTimePicker3;
  TDateTimePicker* DateTimePicker4;
  // BitBtn13 — write the shown documents to an Excel workbook.
  QPushButton* BitBtn13;
  // Every few seconds looks whether another copy changed the register.
  QTimer* Timer1;
  // Shown while sort tags are built; made on first use.
  QProgressDialog* IndexProgress = nullptr;

  // --- Form state ---
  // Whether the user typed a control or execution date since the panel was filled.
  bool ControlDatePicked = false;
  bool ExecutionDatePicked = false;
  // The shown documents.
  int32_t DocumentCount = 0;
  // The shown documents that are overdue.
  int32_t OverdueCount = 0;
  // The extension of the file picked to attach, or of the document's stored one.
  std::string AttachmentExtension;

  // --- Start-up and shutdown (register_window.cc) ---
  // Opens the four tables and shows all documents, the first in the panel.
  void FormCreate();
  void FormDestroy() {}
  // Closes the window.
  void BitBtn1Click();

  // --- The panel (register_window_panel.cc) ---
  // Fills the panel from the current document.
  void ShowCurrentDocument();
  // Typing into an empty date edit switches it to its picker.
  void Edit9Change();
  void Edit10Change();
  // Keeps the two direction buttons exclusive.
  void RadioButton1Change();
  // Moving in the grid shows the current document in the panel, once the user has decided
  // what becomes of unsaved edits; a click on the panel's own row keeps them.
  void DBGrid1CellClick() { QueueFollowGrid(); }
  void DBGrid1KeyUp() { QueueFollowGrid(); }

  // --- Documents (register_window_documents.cc) ---
  // New document.
  void BitBtn2Click();
  // Copy of the panel's document.
  void BitBtn3Click();
  // Save the panel into its document.
  void BitBtn5Click() { SavePanel(); }
  // Delete the panel's document, once the user agrees.
  void BitBtn8Click();
  // Mark the panel's document executed now.
  void BitBtn9Click();

  // --- Direction filter and search (register_window_search.cc) ---
  // Shows the documents of the chosen direction.
  void RadioGroup1Click();
  // Lists the shown documents anew and counts them.
  void RecountDocuments();
  // Shows the inputs the chosen kind of search takes.
  void ComboBox1Change();
  // Searches, and remembers the search in the last-search table.
  void BitBtn10Click();

  // --- Column sort and index maintenance (register_window_sort.cc) ---
  // Sorts the register by the column's tag, building the missing sort tags first.
  void DBGrid1TitleClick(int column);
  void Button1Click();
  void Button2Click();

  // --- Other copies' changes (register_window_panel_record.cc) ---
  // When the register changed on disk since last seen, the grid lists it again keeping the
  // current document, and the panel shows the stored document unless it holds unsaved edits;
  // never while a command or a message box is running.
  void Timer1Timer();

  // --- Reports (register_window_reports.cc) ---
  // The list report; the card report; the Excel workbook.
  void BitBtn11Click();
  void BitBtn12Click();
  void BitBtn13Click();

  // --- Attachments (register_window_attachments.cc) ---
  // Picks the file to attach; opens the attached file.
  void BitBtn6Click();
  void BitBtn4Click();

  // The selected direction item, -1 while none is.
  int RadioGroup1ItemIndex() const;
  void SetRadioGroup1ItemIndex(int index);
  // The physical number of the record the panel shows, 0 while it shows none.
  int32_t PanelRecord() const { return panel_record_; }
  // Whether the panel's controls differ from what they were filled or saved with; a new
  // document takes the panel's direction, so for it the direction is no edit to lose.
  bool PanelHoldsEdits(bool direction_counts = true) const;

 protected:
  // The window's close box and the exit button ask about unsaved edits first.
  void closeEvent(QCloseEvent* event) override;

 private:
  // --- The form's life (register_window.cc) ---
  void ConnectHandlers();
  // Runs a handler; an exception that leaves it goes to the error box. When the outermost
  // handler has returned, the grid's current row and the panel show the same document.
  void Handle(const std::function<void()>& handler);
  template <typename Signal, typename Sender>
  void On(Sender* sender, Signal signal, void (TForm1::*handler)());
  void OpenTable(dataset::TxDbf& table, const char* file_name);
  // The progress window of tag builds, made on first use.
  QProgressDialog& IndexProgressDialog();

  // --- The design (register_window_design.cc) ---
  void CreateControls();
  // Enter in the fields, the shortcuts and the buttons' tooltips.
  void AddKeysAndHints();

  // --- The panel (register_window_panel.cc) ---
  void FillPanel();
  // The panel as it shows now holds no unsaved edits.
  void RememberPanelContents();
  // Empties the panel's texts but the number.
  void ClearPanelTexts();
  // Typing into an empty date edit goes on in its picker.
  void SwitchToPicker(QLineEdit* edit, TDateTimePicker* picker, bool& picked);
  // Both dates empty, shown in their edits.
  void ClearPanelDates();
  void SetIncoming(bool incoming);
  // The direction buttons show the current document's direction.
  void ShowStoredDirection();
  std::string Direction() const;
  // A text control of the panel, the register field it is filled from and saved into, and its
  // label; the attachment and the dates are not among them.
  struct TPanelText {
    QWidget* control;
    const char* field;
    const QLabel* label;
  };
  std::vector<TPanelText> PanelTexts() const;
  // Text controls take no more characters than their fields hold.
  void LimitPanelTexts();
  void LimitMemoText();
  // False, after telling the user, when a text holds a character the register's code page
  // cannot store or is longer than its field.
  bool CheckPanelTexts();

  // --- The panel's record (register_window_panel_record.cc) ---
  // Ties the panel to the current record (none when there is none) and keeps its image.
  void RememberPanelRecord();
  // The panel's record as stored now; empty when it is gone.
  std::vector<uint8_t> ReadPanelRecord();
  // Whether the register has no document at all, whatever the filter shows.
  bool RegisterHoldsNoDocument();
  // False, after telling the user, when the panel shows no document; with first_allowed, a
  // register without any document lets the command append its first.
  bool CheckDocumentSelected(bool first_allowed = false);
  // Moves the register onto the panel's record, showing all documents when the filter hides
  // it. False, after telling the user and showing the record now current, when it is gone.
  bool GotoPanelRecord();
  // Makes the new record the current one in the grid and shows it in the panel.
  void ShowNewRecord(int32_t record);
  // Moves the register onto the record, showing all documents when the filter hides it.
  void GotoShowingAll(int32_t record);
  // Whether the record being edited is stored as it was when the panel was filled.
  bool PanelRecordUnchanged();
  // Writes a change into the panel's record, on which the register stands. When the record was
  // as the panel was filled, the change joins the panel's image: only another copy's changes
  // stop the next save.
  void ChangePanelRecord(const std::function<void()>& change);
  // Gives up the edit of a panel record another copy changed or deleted since the panel was
  // filled: tells the user and refills the panel from the record as stored now (or from the
  // current one when it is gone).
  void RefuseStaleSave();
  // After every command: the grid stands on the panel's document while the grid shows it;
  // otherwise the panel shows the grid's current document.
  void KeepGridOnPanelDocument();
  // The user moved in the grid: the panel follows, or the grid goes back when the user keeps
  // unsaved edits. Queued, it runs as a command once no command or message box is running.
  void QueueFollowGrid();
  void FollowGridWhenIdle();
  void FollowGrid();
  // A cell of the grid changed the record: the panel shows the stored values, keeping the
  // user's unsaved edits in the controls they typed into.
  void GridCellEdited(int32_t record);
  // "№ 12 от 14.02.2026" of the panel's document as stored ("№ 12" without a date).
  std::string PanelDocumentName();

  // --- Documents (register_window_documents.cc) ---
  // Asks what becomes of unsaved edits before the panel shows something else: true when the
  // command may go on (saved, dropped, or nothing to ask), false when the user stays.
  bool SettlePanelEdits(bool direction_counts = true);
  // The save of the panel into its document (or the register's first); false, after telling
  // the user, when a check refused it.
  bool SavePanel();
  int32_t AdvanceCounters();
  void SetText(const char* field, const std::string& value);
  // What new documents and saves both take from the panel: its texts, type and direction.
  void StorePanelTexts();
  // Writes the date the panel shows into the field, unless it is the one it was filled with.
  void StoreDate(const char* field, const TDateTimePicker* picker, platform::TDateTime filled);
  // Appends a document registered now under number, whose other fields fill sets, and makes it
  // the current document and the panel's record.
  void AppendDocument(int32_t number, const std::function<void()>& fill);

  // --- Filters and counts (register_window_search.cc) ---
  void ShowAllDocuments();
  void ApplyDirectionFilter(int direction);
  // Filters the register by the text. Only a search by part of a word ignores case; the text
  // is compiled anew when that changes, even if it stays the same.
  void FilterBy(const std::string& filter, bool ignore_case = false);
  // Moves to the record of a row the grid listed; where it has gone meanwhile, to the first
  // (row 0) or last document the dataset finds itself.
  void GotoListedRow(int row);
  void ShowDocumentCount();
  // The end of every filter command: the count, then the first shown document in the panel.
  void RecountAndShowFirst();

  // --- Sorting (register_window_sort.cc), attachments (register_window_attachments.cc) ---
  void MakeMissingSortTags();
  void StoreAttachmentOnSave();

  TDesktop& desktop_;
  TToday today_;
  std::string table_folder_;
  // The record the panel was filled from and its image as read then: commands act on that
  // record whatever the grid shows, and a save refuses to write over a record that another
  // copy of the program changed meanwhile.
  int32_t panel_record_ = 0;
  std::vector<uint8_t> panel_image_;
  // The control and execution dates the panel showed when filled (0: none).
  platform::TDateTime filled_time_ = 0;
  platform::TDateTime filled_out_time_ = 0;
  // What the panel's controls held when last filled or saved: a panel that differs holds the
  // user's unsaved edits.
  QStringList PanelContents() const;
  // The panel's line edits in the order PanelContents lists them.
  std::vector<QLineEdit*> PanelLineEdits() const;
  QStringList filled_panel_;
  // The register's record count and file time when last listed.
  int64_t seen_count_ = -1;
  int64_t seen_time_ = -1;
  // The direction the grid shows, -1 before the first; a direction click the user takes back
  // returns to it.
  int shown_direction_ = -1;
  // Handlers running (a message box inside one runs the event loop).
  int running_handlers_ = 0;
  // The width of the text field behind Memo1, 0 when it has none (a memo).
  int memo_limit_ = 0;
};

}  // namespace xdbf::app
