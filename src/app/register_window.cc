#include "app/register_window.h"

#include <QCloseEvent>
#include <memory>

#include "app/index_build_progress.h"
#include "app/register_layout.h"
#include "app/search_filter.h"
#include "app/user_messages.h"
#include "dbf/dbf_errors.h"
#include "index/index_file.h"

namespace xdbf::app {

TForm1::TForm1(TDesktop& desktop, std::string table_folder, QWidget* parent, TToday today)
    : QWidget(parent),
      desktop_(desktop),
      today_(std::move(today)),
      table_folder_(std::move(table_folder)) {
  xDbf1.SetName("xDbf1");
  xDbf2.SetName("xDbf2");
  xDbf3.SetName("xDbf3");
  xDbf4.SetName("xDbf4");
  DataSource1.SetDataSet(&xDbf1);
  DataSource2.SetDataSet(&xDbf2);
  DataSource3.SetDataSet(&xDbf3);
  DataSource4.SetDataSet(&xDbf4);
  CreateControls();
  ConnectHandlers();
  AddKeysAndHints();
  // The empty panel holds no edits of the user's, even if no table opens.
  RememberPanelContents();
  Handle([this] { FormCreate(); });
}

TForm1::~TForm1() {
  FormDestroy();
  // The grid's link goes before the dataset it follows.
  GridModel->SetDataSource(nullptr);
}

void TForm1::Handle(const std::function<void()>& handler) {
  ++running_handlers_;
  try {
    handler();
  } catch (const std::exception& error) {
    ReportError(desktop_, this, error.what());
  }
  if (running_handlers_ == 1) {
    try {
      KeepGridOnPanelDocument();
    } catch (const std::exception& error) {
      ReportError(desktop_, this, error.what());
    }
  }
  --running_handlers_;
}

template <typename Signal, typename Sender>
void TForm1::On(Sender* sender, Signal signal, void (TForm1::*handler)()) {
  connect(sender, signal, this,
          [this, handler] { Handle([this, handler] { (this->*handler)(); }); });
}

void TForm1::ConnectHandlers() {
  On(BitBtn1, &QPushButton::clicked, &TForm1::BitBtn1Click);
  On(BitBtn2, &QPushButton::clicked, &TForm1::BitBtn2Click);
  On(BitBtn3, &QPushButton::clicked, &TForm1::BitBtn3Click);
  On(BitBtn4, &QPushButton::clicked, &TForm1::BitBtn4Click);
  On(BitBtn5, &QPushButton::clicked, &TForm1::BitBtn5Click);
  On(BitBtn6, &QPushButton::clicked, &TForm1::BitBtn6Click);
  On(BitBtn8, &QPushButton::clicked, &TForm1::BitBtn8Click);
  On(BitBtn9, &QPushButton::clicked, &TForm1::BitBtn9Click);
  On(BitBtn10, &QPushButton::clicked, &TForm1::BitBtn10Click);
  On(BitBtn11, &QPushButton::clicked, &TForm1::BitBtn11Click);
  On(BitBtn12, &QPushButton::clicked, &TForm1::BitBtn12Click);
  On(BitBtn13, &QPushButton::clicked, &TForm1::BitBtn13Click);
  On(Button1, &QPushButton::clicked, &TForm1::Button1Click);
  On(Button2, &QPushButton::clicked, &TForm1::Button2Click);
  // Only what the user types switches a date to its picker; the program's own changes of the
  // text (filling or emptying the panel) show the date as the record has it.
  On(Edit9, &QLineEdit::textEdited, &TForm1::Edit9Change);
  On(Edit10, &QLineEdit::textEdited, &TForm1::Edit10Change);
  On(RadioButton1, &QRadioButton::toggled, &TForm1::RadioButton1Change);
  connect(Memo1, &QPlainTextEdit::textChanged, this, &TForm1::LimitMemoText);
  On(ComboBox1, &QComboBox::currentTextChanged, &TForm1::ComboBox1Change);
  // However the grid's row moved (a click, a drag, a key held down), the panel follows.
  connect(DBGrid1, &TDBGrid::CellClick, this, &TForm1::DBGrid1CellClick);
  connect(DBGrid1, &TDBGrid::KeyUp, this, &TForm1::DBGrid1KeyUp);
  connect(GridModel, &TDBGridModel::CurrentRowChanged, this, &TForm1::QueueFollowGrid);
  connect(DBGrid1, &TDBGrid::TitleClick, this,
          [this](int column) { Handle([this, column] { DBGrid1TitleClick(column); }); });
  connect(RadioGroup1Items, &QButtonGroup::idToggled, this, [this](int, bool checked) {
    if (checked) Handle([this] { RadioGroup1Click(); });
  });
  GridModel->OnError = [this](const std::string& message) { ReportError(desktop_, this, message); };
  for (TDateTimePicker* picker :
       {DateTimePicker1, DateTimePicker2, DateTimePicker3, DateTimePicker4})
    connect(picker, &TDateTimePicker::DateRefused, this,
            [this](const QString& message) { desktop_.ShowMessage(this, message.toStdString()); });
  connect(GridModel, &TDBGridModel::EditRefused, this,
          [this](const QString& message) { desktop_.ShowMessage(this, message.toStdString()); });
  connect(GridModel, &TDBGridModel::CellEdited, this,
          [this](int32_t record) { Handle([this, record] { GridCellEdited(record); }); });
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(3000);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  Timer1->start();
}

int TForm1::RadioGroup1ItemIndex() const {
  return RadioGroup1Items->checkedId();
}

void TForm1::SetRadioGroup1ItemIndex(int index) {
  if (index == RadioGroup1ItemIndex()) return;
  {
    const QSignalBlocker quiet(RadioGroup1Items);
    RadioGroup1Items->button(index)->setChecked(true);
  }
  // As a selection made by the program, the click runs inside the caller.
  RadioGroup1Click();
}

// --- Start-up and shutdown ---

void TForm1::OpenTable(dataset::TxDbf& table, const char* file_name) {
  if (table.Active()) table.Close();
  table.SetFilePath(table_folder_);
  table.SetTableName(file_name);
  // The link of a missing production index is dropped, as it always was; the user is told.
  auto dropped = std::make_shared<bool>(false);
  table.OnIndexMissing = [dropped](bool& delete_link) { *dropped = delete_link; };
  // A copy that died in the middle of a change leaves the table's tags to be rebuilt as it
  // opens; that shows in the window tag builds use, made only when a repair reports.
  TIndexBuildProgress progress([this]() -> QProgressDialog& { return IndexProgressDialog(); },
                               GridModel);
  bool repairing = false;
  auto previous = index::TIndexFile::SetRepairProgress([&](int64_t done, int64_t total) {
    if (!repairing) {
      repairing = true;
      progress.Window().setRange(0, kTagBuildSteps);
      progress.Window().setLabelText(QString("Восстановление индекса %1").arg(file_name));
    }
    progress.ShowBuilt(0, done, total);
  });
  // The hook goes before the progress it reports to.
  struct TRestore {
    index::TIndexFile::TFillProgress previous;
    ~TRestore() { index::TIndexFile::SetRepairProgress(std::move(previous)); }
  } restore{std::move(previous)};
  table.Open();
  // A header the engine cannot use leaves the table closed without a word; the window must
  // not go on as if it were open.
  if (!table.Active()) dbf::RaiseDbfError(dbf::kMsgInvalidDbfFile);
  if (*dropped) desktop_.ShowMessage(this, MissingIndexMessage(table.TableFileName()));
}

QProgressDialog& TForm1::IndexProgressDialog() {
  if (IndexProgress == nullptr) IndexProgress = MakeIndexProgressWindow(this);
  return *IndexProgress;
}

void TForm1::FormCreate() {
  OpenTable(xDbf1, kDocumentsTable);
  LimitPanelTexts();
  OpenTable(xDbf2, kSaveCounterTable);
  OpenTable(xDbf3, kLastSearchTable);
  OpenTable(xDbf4, kNumberCounterTable);
  Edit6->clear();
  ClearPanelTexts();
  try {
    xDbf1.First();
    // Filled as a document is shown, so that nothing in the panel counts as the user's edits.
    ShowCurrentDocument();
    SetRadioGroup1ItemIndex(drAll);
    // The label keeps the count of shown documents the direction filter made: the table's
    // record count would include deleted ones.
    xDbf1.First();
    ShowStoredDirection();
  } catch (const std::exception&) {
    // Start-up shows what it could.
  }
  ControlDatePicked = false;
  ExecutionDatePicked = false;
}

void TForm1::BitBtn1Click() {
  close();
}

void TForm1::closeEvent(QCloseEvent* event) {
  bool may_close = true;
  Handle([&] { may_close = SettlePanelEdits(); });
  if (may_close)
    event->accept();
  else
    event->ignore();
}

}  // namespace xdbf::app
