#include "app/register_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QShortcut>
#include <QStyle>
#include <QTextCursor>
#include <QVBoxLayout>
#include <initializer_list>
#include <limits>
#include <memory>

#include "app/application.h"
#include "app/attachment.h"
#include "app/busy_command.h"
#include "app/elided_line_edit.h"
#include "app/html_report.h"
#include "app/keyboard.h"
#include "app/overdue_marker.h"
#include "app/register_layout.h"
#include "app/register_tags.h"
#include "app/search_filter.h"
#include "app/user_messages.h"
#include "app/xlsx_report.h"
#include "db/fields.h"
#include "index/index_file.h"
#include "platform/date_time.h"
#include "platform/file_time.h"
#include "platform/path.h"
#include "platform/text.h"

namespace xdbf::app {

namespace {

constexpr const char* kIncoming = "входящий";
constexpr const char* kOutgoing = "исходящий";
constexpr const char* kCountPrefix = "Документов - ";
constexpr const char* kOverduePrefix = ", просрочено - ";
constexpr const char* kNoDocumentMessage = "Документ не выбран.";
constexpr const char* kChangedMessage =
    "Документ изменён другим пользователем. Ваши изменения не сохранены; будут показаны "
    "сохранённые данные.";
constexpr const char* kDeletedMessage = "Документ удалён другим пользователем.";

const QColor kBackground(218, 252, 254);
const QColor kGridFixed(225, 255, 226);

QString ToQ(const std::string& text) {
  return QString::fromStdString(text);
}

std::string Text(const QLineEdit* edit) {
  return platform::Trim(edit->text().toStdString());
}
std::string Text(const QPlainTextEdit* memo) {
  return platform::Trim(memo->toPlainText().toStdString());
}
std::string Text(const QComboBox* box) {
  return platform::Trim(box->currentText().toStdString());
}

// The date a panel picker shows, 0 when it shows none.
platform::TDateTime ShownDate(const TDateTimePicker* picker) {
  return picker->isHidden() || picker->IsNull() ? 0 : picker->Date();
}

std::vector<TGridColumn> RegisterColumns() {
  return {{"Дата", 80, kRegistrationDate},          {"Номер", 100, kDocumentNumber},
          {"Вход./Исх.", 70, kDirection},           {"Тип документа", 120, kDocumentType},
          {"Дата контроля", 100, kControlDate, 11}, {"Дата исполнения", 100, kExecutionDate},
          {"Контрагент", 150, kCounterparty},       {"Сотрудник", 100, kEmployee},
          {"Тема сообщения", 200, kSubject},        {"Текст сообщения", 200, kMessageText},
          {"Резолюция", 100, kResolution},          {"Файл", 140, kAttachment}};
}

}  // namespace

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
  Handle([this] { FormCreate(); });
}

TForm1::~TForm1() {
  FormDestroy();
  // The grid's link goes before the dataset it follows.
  GridModel->SetDataSource(nullptr);
}

// --- The form's design ---

void TForm1::CreateControls() {
  setObjectName("Form1");
  setWindowTitle("Входящие/исходящие организации");
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFont(FormFont(11));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);

  Surface = new TDesignSurface(QSize(1010, 650));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Surface);

  const TAnchors TR = akTop | akRight;
  const TAnchors LB = akLeft | akBottom;
  const TAnchors RB = akRight | akBottom;
  const TAnchors All = akLeft | akTop | akRight | akBottom;

  auto place = [this](auto* control, const char* name, QRect design, TAnchors anchors,
                      int font_pixels = 0) {
    control->setObjectName(name);
    if (font_pixels != 0) control->setFont(FormFont(font_pixels));
    Surface->Place(control, design, anchors);
    return control;
  };
  auto label = [&](const char* name, const char* caption, QPoint at, TAnchors anchors) {
    auto* control = new QLabel(caption);
    control->adjustSize();
    return place(control, name, QRect(at, control->sizeHint()), anchors);
  };
  auto edit = [&](const char* name, QRect design, TAnchors anchors, int font_pixels) {
    auto* control = new TElidedLineEdit(name);
    return place(control, name, design, anchors, font_pixels);
  };
  auto button = [&](const char* name, const char* caption, QStyle::StandardPixmap glyph,
                    QRect design, TAnchors anchors, int font_pixels = 0) {
    auto* control = new QPushButton(caption);
    control->setIcon(style()->standardIcon(glyph));
    return place(control, name, design, anchors, font_pixels);
  };
  auto picker = [&](const char* name, QRect design, TAnchors anchors, QDate date) {
    auto* control = new TDateTimePicker;
    control->setDate(date);
    control->hide();
    return place(control, name, design, anchors, 16);
  };

  Shape2 = place(new QFrame, "Shape2", QRect(0, 0, 1010, 657), All);
  Shape2->setStyleSheet(
      "QFrame { background-color: rgb(218, 252, 254); border: 1px solid silver; }");
  Shape1 = place(new QFrame, "Shape1", QRect(651, 112, 331, 458), TR | akBottom);
  Shape1->setStyleSheet("QFrame { background-color: white; border: 1px solid silver; }");

  BitBtn1 = button("BitBtn1", "Выход из программы", QStyle::SP_DialogCloseButton,
                   QRect(750, 576, 232, 27), RB, 16);

  GridModel = new TDBGridModel(RegisterColumns(), this);
  GridModel->MakeRowMarker = [this](dataset::TxDbf& table) -> TDBGridModel::TRowMarker {
    if (table.DbfFile() == nullptr) return {};
    return TOverdueMarker(*table.DbfFile(), today_());
  };
  GridModel->SetDataSource(&DataSource1);
  DBGrid1 = place(new TDBGrid(*GridModel), "DBGrid1", QRect(24, 32, 618, 538), All, 13);
  DBGrid1->horizontalHeader()->setFont(FormFont(11));
  DBGrid1->setStyleSheet(QString("QTableView { background-color: white; }"
                                 "QHeaderView::section, QTableCornerButton::section {"
                                 " background-color: %1; border: 1px solid silver; padding: 1px; }")
                             .arg(kGridFixed.name()));

  BitBtn2 =
      button("BitBtn2", "Новый документ", QStyle::SP_FileIcon, QRect(651, 32, 332, 40), TR, 16);
  BitBtn4 = button("BitBtn4", "", QStyle::SP_DialogOpenButton, QRect(714, 576, 30, 27), LB);
  Edit3 = edit("Edit3", QRect(335, 1080, 121, 21), kAnchorsDefault, 0);
  Edit4 = edit("Edit4", QRect(335, 1120, 121, 21), kAnchorsDefault, 0);
  Edit5 = edit("Edit5", QRect(431, 1120, 80, 21), kAnchorsDefault, 0);
  for (QLineEdit* hidden : {Edit3, Edit4, Edit5}) hidden->hide();
  Edit6 = edit("Edit6", QRect(666, 162, 140, 27), TR, 16);
  Edit7 = edit("Edit7", QRect(666, 204, 301, 27), TR, 16);
  Edit8 = edit("Edit8", QRect(667, 244, 301, 27), TR, 16);
  Edit9 = edit("Edit9", QRect(667, 284, 108, 27), TR, 16);
  Edit10 = edit("Edit10", QRect(792, 284, 106, 27), TR, 16);
  Edit11 = edit("Edit11", QRect(666, 324, 301, 27), TR, 16);
  Edit12 = edit("Edit12", QRect(668, 472, 300, 27), TR, 16);
  BitBtn8 = button("BitBtn8", "", QStyle::SP_TrashIcon, QRect(650, 576, 30, 27), LB);
  BitBtn9 = button("BitBtn9", "", QStyle::SP_DialogApplyButton, QRect(682, 576, 30, 27), LB);
  Edit14 = edit("Edit14", QRect(176, 576, 217, 27), LB, 16);
  Edit14->clear();
  CheckBox1 = place(new QCheckBox("по части слова"), "CheckBox1", QRect(176, 606, 217, 20), LB, 13);
  BitBtn10 =
      button("BitBtn10", "", QStyle::SP_FileDialogContentsView, QRect(391, 576, 30, 27), LB, 16);
  BitBtn11 = button("BitBtn11", "Список", QStyle::SP_FileDialogDetailedView,
                    QRect(532, 576, 100, 27), LB, 16);

  ComboBox1 = place(new QComboBox, "ComboBox1", QRect(24, 576, 150, 27), LB, 16);
  ComboBox1->setEditable(true);
  ComboBox1->setLineEdit(new TElidedLineEdit);  // a long mode shows its start, cut with "…"
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  for (const TSearchMode& mode : SearchModes())
    ComboBox1->addItem(QString::fromUtf8(mode.caption.data(), mode.caption.size()));
  ComboBox1->setCurrentIndex(0);
  ComboBox1->lineEdit()->setCursorPosition(0);  // a long mode shows its start
  ComboBox1->view()->setMinimumWidth(250);

  Label4 = label("Label4", "Дата", QPoint(334, 1064), kAnchorsDefault);
  Label5 = label("Label5", "Время прихода", QPoint(336, 1104), kAnchorsDefault);
  Label6 = label("Label6", "Время ухода", QPoint(431, 1104), kAnchorsDefault);
  for (QLabel* hidden : {Label4, Label5, Label6}) hidden->hide();
  Label7 = label("Label7", "Номер", QPoint(666, 144), TR);
  Label8 = label("Label8", "Контрагент (ФИО, организация)", QPoint(667, 188), TR);
  Label9 = label("Label9", "Сотрудник", QPoint(667, 228), TR);
  Label10 = label("Label10", "Дата контроля", QPoint(667, 268), TR);
  Label11 = label("Label11", "Тема сообщения", QPoint(669, 310), TR);
  Label13 = label("Label13", "Текст сообщения", QPoint(669, 352), TR);
  BitBtn12 = button("BitBtn12", "Карточка", QStyle::SP_FileDialogInfoView, QRect(431, 576, 100, 27),
                    LB, 16);
  Image8 = place(new QLabel, "Image8", QRect(661, 321, 105, 105), kAnchorsDefault);
  Image9 = place(new QLabel, "Image9", QRect(661, 361, 105, 105), kAnchorsDefault);
  Image10 = place(new QLabel, "Image10", QRect(661, 401, 105, 105), kAnchorsDefault);
  for (QLabel* hidden : {Image8, Image9, Image10}) hidden->hide();
  Label12 = label("Label12", "Дата исполнения", QPoint(795, 268), TR);
  BitBtn3 = button("BitBtn3", "Копировать документ", QStyle::SP_FileDialogNewFolder,
                   QRect(651, 72, 332, 40), TR, 16);
  RadioButton1 =
      place(new QRadioButton("Входящий"), "RadioButton1", QRect(664, 120, 72, 19), TR, 11);
  RadioButton1->setChecked(true);
  RadioButton2 = place(new QRadioButton("Исходящий"), "RadioButton2", QRect(746, 120, 78, 19), TR);
  Edit1 = edit("Edit1", QRect(815, 162, 153, 27), TR, 16);
  Label14 = label("Label14", "Тип документа", QPoint(816, 146), TR);
  Memo1 = place(new QPlainTextEdit("Memo1"), "Memo1", QRect(667, 368, 300, 82), TR, 16);
  Memo1->setTabChangesFocus(true);  // Tab goes on to the next field; a message holds no tabs
  Label15 = label("Label15", "Резолюция", QPoint(669, 456), TR);
  BitBtn5 = button("BitBtn5", "", QStyle::SP_DialogSaveButton, QRect(928, 540, 40, 25), TR);
  Label16 = label("Label16", "Файл", QPoint(669, 496), TR);
  Edit13 = edit("Edit13", QRect(668, 512, 300, 27), TR, 16);
  BitBtn6 = place(new QPushButton("V"), "BitBtn6", QRect(948, 514, 18, 17), TR, 11);
  BitBtn6->setStyleSheet("QPushButton { background-color: white; color: black; }");
  DateTimePicker1 = picker("DateTimePicker1", QRect(667, 284, 107, 27), TR, QDate(2019, 7, 4));
  DateTimePicker2 = picker("DateTimePicker2", QRect(792, 284, 107, 27), TR, QDate(2019, 7, 4));

  // As wide as the panel below: the count of overdue documents follows the count.
  Label1 = place(new QLabel("Документов - 100000"), "Label1", QRect(652, 10, 330, 18), TR, 15);
  Label1->setAlignment(Qt::AlignCenter);

  RadioGroup1 = place(new QGroupBox, "RadioGroup1", QRect(24, -20, 297, 48), kAnchorsDefault, 16);
  RadioGroup1->setStyleSheet(
      QString("QGroupBox { background-color: %1; border: none; }").arg(kBackground.name()));
  RadioGroup1Items = new QButtonGroup(RadioGroup1);
  auto* items = new QHBoxLayout(RadioGroup1);
  items->setContentsMargins(8, 22, 8, 2);
  int item_id = 0;
  for (const char* caption : {"входящие", "исходящие", "все"}) {
    auto* item = new QRadioButton(caption);
    RadioGroup1Items->addButton(item, item_id++);
    items->addWidget(item, 1);
  }

  Memo2 = place(new QPlainTextEdit, "Memo2", QRect(24, 608, 150, 42), kAnchorsDefault);
  Memo2->hide();
  Button1 =
      place(new QPushButton("создать индексы"), "Button1", QRect(400, 3, 142, 25), kAnchorsDefault);
  Button2 = place(new QPushButton("удалить"), "Button2", QRect(563, 3, 75, 25), kAnchorsDefault);
  Button1->hide();
  Button2->hide();
  // A date search starts with this month so far.
  const QDate today = QDate::currentDate();
  DateTimePicker3 = picker("DateTimePicker3", QRect(176, 576, 107, 27), LB,
                           QDate(today.year(), today.month(), 1));
  DateTimePicker4 = picker("DateTimePicker4", QRect(286, 576, 107, 27), LB, today);
  BitBtn13 =
      button("BitBtn13", "Excel", QStyle::SP_FileDialogListView, QRect(532, 606, 100, 27), LB, 16);

  // Tab walks the window as it reads: the direction box and the grid, then the panel top to
  // bottom and left to right, then the commands along the bottom. Hidden controls are skipped.
  QWidget* const tab_order[] = {
      RadioGroup1, DBGrid1,         BitBtn2,   BitBtn3, RadioButton1,    RadioButton2,
      Edit6,       Edit1,           Edit7,     Edit8,   Edit9,           DateTimePicker1,
      Edit10,      DateTimePicker2, Edit11,    Memo1,   Edit12,          Edit13,
      BitBtn5,     BitBtn6,         ComboBox1, Edit14,  DateTimePicker3, DateTimePicker4,
      BitBtn10,    BitBtn12,        BitBtn11,  BitBtn8, BitBtn9,         BitBtn4,
      BitBtn1,     Edit3,           Edit4,     Edit5,   Memo2,           Button1,
      Button2};
  for (size_t i = 1; i < std::size(tab_order); ++i) setTabOrder(tab_order[i - 1], tab_order[i]);
  // The workbook's button comes right after the list's.
  setTabOrder(BitBtn11, BitBtn13);
  setTabOrder(Edit14, CheckBox1);  // the search text's check box follows it
}

void TForm1::Handle(const std::function<void()>& handler) {
  ++running_handlers_;
  try {
    handler();
  } catch (const std::exception& error) {
    ReportError(desktop_, this, error.what());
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
  On(DBGrid1, &TDBGrid::CellClick, &TForm1::DBGrid1CellClick);
  On(DBGrid1, &TDBGrid::KeyDown, &TForm1::DBGrid1KeyDown);
  On(DBGrid1, &TDBGrid::KeyUp, &TForm1::DBGrid1KeyUp);
  connect(DBGrid1, &TDBGrid::TitleClick, this,
          [this](int column) { Handle([this, column] { DBGrid1TitleClick(column); }); });
  connect(RadioGroup1Items, &QButtonGroup::idToggled, this, [this](int, bool checked) {
    if (checked) Handle([this] { RadioGroup1Click(); });
  });
  GridModel->OnError = [this](const std::string& message) { ReportError(desktop_, this, message); };
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(3000);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  Timer1->start();
}

void TForm1::AddKeysAndHints() {
  for (QWidget* field :
       std::initializer_list<QWidget*>{Edit6, Edit1, Edit7, Edit8, Edit9, DateTimePicker1, Edit10,
                                       DateTimePicker2, Edit11, Edit12, Edit13})
    MoveFocusOnEnter(field);
  // The shortcuts press the buttons, so they run exactly what a click runs.
  auto press = [this](QKeySequence keys, QPushButton* button, QWidget* scope,
                      Qt::ShortcutContext context) {
    auto* shortcut = new QShortcut(keys, scope);
    shortcut->setContext(context);
    connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
  };
  press(QKeySequence::Save, BitBtn5, this, Qt::WindowShortcut);
  press(QKeySequence::New, BitBtn2, this, Qt::WindowShortcut);
  press(QKeySequence::Delete, BitBtn8, DBGrid1, Qt::WidgetShortcut);

  BitBtn2->setToolTip("Новый документ (Ctrl+N)");
  BitBtn4->setToolTip("Открыть файл документа");
  BitBtn5->setToolTip("Сохранить документ (Ctrl+S)");
  BitBtn6->setToolTip("Выбрать файл документа");
  BitBtn8->setToolTip("Удалить документ (Delete в списке)");
  BitBtn9->setToolTip("Отметить документ исполненным сегодняшней датой");
  BitBtn10->setToolTip("Найти документы");
  BitBtn13->setToolTip("Список показанных документов в файл Excel");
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
  // opens; that shows in the window tag builds use.
  constexpr int kSteps = 1000;
  constexpr int kShowAfterMs = 500;
  QElapsedTimer started;
  started.start();
  bool repairing = false;
  auto previous = index::TIndexFile::SetRepairProgress([&](int64_t done, int64_t total) {
    QProgressDialog& dialog = IndexProgressDialog();
    if (!repairing) {
      repairing = true;
      dialog.setRange(0, kSteps);
      dialog.setLabelText(QString("Восстановление индекса %1").arg(file_name));
    }
    if (total > 0) dialog.setValue(static_cast<int>(kSteps * done / total));
    if (!dialog.isVisible() && started.elapsed() >= kShowAfterMs) dialog.show();
    if (dialog.isVisible()) QCoreApplication::processEvents();
  });
  // The progress window lets events through; the grid must not walk the table meanwhile.
  if (GridModel != nullptr) GridModel->SetFrozen(true);
  struct TRestore {
    TForm1& form;
    index::TIndexFile::TFillProgress previous;
    ~TRestore() {
      index::TIndexFile::SetRepairProgress(std::move(previous));
      if (form.IndexProgress != nullptr) form.IndexProgress->hide();
      if (form.GridModel != nullptr) form.GridModel->SetFrozen(false);
    }
  } restore{*this, std::move(previous)};
  table.Open();
  if (*dropped) desktop_.ShowMessage(this, MissingIndexMessage(table.TableFileName()));
}

QProgressDialog& TForm1::IndexProgressDialog() {
  if (IndexProgress == nullptr) {
    IndexProgress = new QProgressDialog(this);
    IndexProgress->setWindowTitle(windowTitle());
    IndexProgress->setWindowModality(Qt::WindowModal);
    IndexProgress->setCancelButton(nullptr);
    // The window is shown by the build below, not by the dialog's own timer, which would
    // show it after a short build had already ended and leave it open.
    IndexProgress->setMinimumDuration(std::numeric_limits<int>::max());
    IndexProgress->setAutoClose(false);
    IndexProgress->setAutoReset(false);
  }
  return *IndexProgress;
}

void TForm1::FormCreate() {
  OpenTable(xDbf1, kDocumentsTable);
  LimitPanelTexts();
  OpenTable(xDbf2, kSaveCounterTable);
  OpenTable(xDbf3, kLastSearchTable);
  OpenTable(xDbf4, kNumberCounterTable);
  for (QLineEdit* control :
       {Edit13, Edit3, Edit4, Edit5, Edit6, Edit7, Edit8, Edit9, Edit10, Edit11, Edit12, Edit1})
    control->clear();
  Memo1->clear();
  try {
    xDbf1.First();
    FillPanel();
    SetRadioGroup1ItemIndex(drAll);
    // The label keeps the count of shown documents the direction filter made: the table's
    // record count would include deleted ones.
    xDbf1.First();
    SetIncoming(xDbf1.FieldByName(kDirection).AsString() != kOutgoing);
  } catch (const std::exception&) {
    // Start-up shows what it could.
  }
  ControlDatePicked = false;
  ExecutionDatePicked = false;
}

void TForm1::BitBtn1Click() {
  close();
}

// --- The panel ---

void TForm1::FillPanel() {
  auto field = [this](const char* name) { return ToQ(xDbf1.FieldByName(name).AsString()); };
  Edit9->setText(field(kControlDate));
  Edit6->setText(field(kDocumentNumber));
  Edit7->setText(field(kCounterparty));
  Edit8->setText(field(kEmployee));
  Edit12->setText(field(kResolution));
  Edit13->setText(field(kAttachment));
  Edit11->setText(field(kSubject));
  Memo1->setPlainText(field(kMessageText));
  Edit10->setText(field(kExecutionDate));
  Edit1->setText(field(kDocumentType));
}

void TForm1::ShowCurrentDocument() {
  try {
    FillPanel();
    db::TField& time = xDbf1.FieldByName(kControlDate);
    db::TField& out_time = xDbf1.FieldByName(kExecutionDate);
    DateTimePicker1->SetDate(time.AsDateTime());
    DateTimePicker2->SetDate(out_time.AsDateTime());
    const bool has_time = !time.AsString().empty();
    DateTimePicker1->setVisible(has_time);
    if (has_time) DateTimePicker1->SetDate(time.AsDateTime());
    Edit9->setVisible(!has_time);
    const bool has_out_time = !out_time.AsString().empty();
    DateTimePicker2->setVisible(has_out_time);
    if (has_out_time) DateTimePicker2->SetDate(out_time.AsDateTime());
    Edit10->setVisible(!has_out_time);
    SetIncoming(xDbf1.FieldByName(kDirection).AsString() != kOutgoing);
  } catch (const std::exception&) {
    // The panel keeps what it could fill.
  }
  filled_time_ = ShownDate(DateTimePicker1);
  filled_out_time_ = ShownDate(DateTimePicker2);
  RememberPanelRecord();
  ControlDatePicked = false;
  ExecutionDatePicked = false;
  filled_panel_ = PanelContents();
}

QStringList TForm1::PanelContents() const {
  QStringList contents;
  for (const QLineEdit* edit : {Edit6, Edit1, Edit7, Edit8, Edit9, Edit10, Edit11, Edit12, Edit13})
    contents << edit->text() << QString::number(edit->isHidden());
  contents << Memo1->toPlainText() << QString::number(RadioButton1->isChecked());
  for (const TDateTimePicker* picker : {DateTimePicker1, DateTimePicker2})
    contents << QString::number(ShownDate(picker));
  return contents;
}

void TForm1::Timer1Timer() {
  if (running_handlers_ > 0 || QApplication::activeModalWidget() != nullptr) return;
  if (!xDbf1.Active() || xDbf1.State() != db::TDataSetState::dsBrowse) return;
  if (IndexProgress != nullptr && IndexProgress->isVisible()) return;
  Handle([this] {
    const int64_t count = xDbf1.DbfFile()->RecordCount();
    const int64_t time = platform::FileModificationTime(xDbf1.DbfFile()->FileName());
    if (count == seen_count_ && time == seen_time_) return;
    const bool first_look = seen_count_ < 0;
    seen_count_ = count;
    seen_time_ = time;
    if (first_look) return;
    // The listing keeps the current record where it still is.
    DocumentCount = GridModel->Relist();
    ShowDocumentCount();
    if (PanelContents() != filled_panel_) return;  // the user's unsaved edits stay
    const std::vector<uint8_t> stored = ReadPanelRecord();
    if (stored == panel_image_) return;
    if (!stored.empty() && panel_record_ > 0) {
      try {
        xDbf1.GotoRecord(panel_record_);
      } catch (const std::exception&) {
        // The filter no longer shows it: the panel follows the current document.
      }
    }
    xDbf1.Refresh();
    ShowCurrentDocument();
  });
}

void TForm1::RememberPanelRecord() {
  panel_record_ = 0;
  panel_image_.clear();
  if (!xDbf1.Active() || xDbf1.IsEmpty()) return;
  const uint8_t* image = xDbf1.CurrentRecordImage();
  if (image == nullptr) return;
  panel_record_ = xDbf1.PhysicalRecNo();
  panel_image_.assign(image, image + xDbf1.DbfFile()->RecordSize());
}

std::vector<uint8_t> TForm1::ReadPanelRecord() {
  std::vector<uint8_t> image;
  if (panel_record_ <= 0) return image;
  xDbf1.PeekRecord(panel_record_, [&] {
    const uint8_t* stored = xDbf1.CurrentRecordImage();
    if (stored != nullptr && stored[0] != '*')
      image.assign(stored, stored + xDbf1.DbfFile()->RecordSize());
  });
  return image;
}

bool TForm1::CheckDocumentSelected() {
  if (panel_record_ > 0) return true;
  desktop_.ShowMessage(this, kNoDocumentMessage);
  return false;
}

void TForm1::ShowAllDocuments() {
  if (RadioGroup1ItemIndex() != drAll) {
    const QSignalBlocker quiet(RadioGroup1Items);
    RadioGroup1Items->button(drAll)->setChecked(true);
  }
  ApplyDirectionFilter(drAll);
  RecountDocuments();
}

bool TForm1::GotoPanelRecord() {
  if (!xDbf1.IsEmpty() && xDbf1.PhysicalRecNo() == panel_record_) return true;
  if (ReadPanelRecord().empty()) {
    desktop_.ShowMessage(this, kDeletedMessage);
    ShowCurrentDocument();
    return false;
  }
  try {
    xDbf1.GotoRecord(panel_record_);
    return true;
  } catch (const std::exception&) {
    // The filter does not show the document (a save changed it): the register shows all.
  }
  ShowAllDocuments();
  xDbf1.GotoRecord(panel_record_);
  return true;
}

void TForm1::ShowNewRecord(int32_t record) {
  try {
    xDbf1.GotoRecord(record);
  } catch (const std::exception&) {
    // The filter does not show the new document: the register shows all.
    ShowAllDocuments();
    xDbf1.GotoRecord(record);
  }
  RememberPanelRecord();
}

// The grid lists the shown documents anyway: counting its rows (and the overdue ones among them)
// spares a second walk. The walk used to end on the last document, which stays the current one.
void TForm1::RecountDocuments() {
  DocumentCount = GridModel->Relist();
  if (DocumentCount > 0) GotoListedRow(DocumentCount - 1);
  ShowDocumentCount();
}

void TForm1::GotoListedRow(int row) {
  try {
    xDbf1.GotoRecord(GridModel->RecordOfRow(row));
  } catch (const std::exception&) {
    if (row == 0)
      xDbf1.First();
    else
      xDbf1.Last();
  }
}

// Without overdue documents the label reads as it always has.
void TForm1::ShowDocumentCount() {
  OverdueCount = GridModel->MarkedCount();
  QString text = kCountPrefix + QString::number(DocumentCount);
  if (OverdueCount > 0) text += kOverduePrefix + QString::number(OverdueCount);
  Label1->setText(text);
}

void TForm1::Edit9Change() {
  SwitchToPicker(Edit9, DateTimePicker1, ControlDatePicked);
}

void TForm1::Edit10Change() {
  SwitchToPicker(Edit10, DateTimePicker2, ExecutionDatePicked);
}

void TForm1::SwitchToPicker(QLineEdit* edit, TDateTimePicker* picker, bool& picked) {
  const QString typed = edit->text();
  if (typed.isEmpty()) return;
  picked = true;
  edit->clear();
  picker->SetNull();
  picker->show();
  // The picker takes the focus before the edit hides, so that the typing goes on there and
  // never in the next field; what was typed so far is handed over.
  picker->setFocus();
  edit->hide();
  picker->TypeText(typed);
}

void TForm1::ClearPanelDates() {
  for (auto [edit, picker] :
       {std::pair{Edit9, DateTimePicker1}, std::pair{Edit10, DateTimePicker2}}) {
    picker->SetNull();
    picker->hide();
    edit->clear();
    edit->show();
  }
  filled_time_ = 0;
  filled_out_time_ = 0;
  ControlDatePicked = false;
  ExecutionDatePicked = false;
}

void TForm1::StoreDate(const char* field_name, const TDateTimePicker* picker,
                       platform::TDateTime filled) {
  const platform::TDateTime shown = ShownDate(picker);
  if (shown == filled) return;  // a date the picker cannot show stays as stored
  db::TField& field = xDbf1.FieldByName(field_name);
  if (shown == 0)
    field.Clear();
  else
    field.SetAsDateTime(shown);
}

void TForm1::RadioButton1Change() {
  RadioButton2->setChecked(!RadioButton1->isChecked());
}

void TForm1::SetIncoming(bool incoming) {
  // Buttons of one group cannot be unchecked directly: checking the other one does it.
  if (incoming)
    RadioButton1->setChecked(true);
  else
    RadioButton2->setChecked(true);
}

std::string TForm1::Direction() const {
  return RadioButton1->isChecked() ? kIncoming : kOutgoing;
}

// --- Documents ---

void TForm1::SetText(const char* field, const std::string& value) {
  xDbf1.FieldByName(field).SetAsString(value);
}

// The texts of the panel that new documents and saves both take.
void TForm1::StorePanelTexts() {
  SetText(kDocumentNumber, Text(Edit6));
  SetText(kCounterparty, Text(Edit7));
  SetText(kEmployee, Text(Edit8));
  SetText(kResolution, Text(Edit12));
  SetText(kAttachment, Text(Edit13));
  SetText(kSubject, Text(Edit11));
  SetText(kMessageText, Text(Memo1));
}

std::vector<TForm1::TPanelText> TForm1::PanelTexts() const {
  return {{Edit6, kDocumentNumber, Label7}, {Edit1, kDocumentType, Label14},
          {Edit7, kCounterparty, Label8},   {Edit8, kEmployee, Label9},
          {Edit11, kSubject, Label11},      {Memo1, kMessageText, Label13},
          {Edit12, kResolution, Label15}};
}

void TForm1::LimitPanelTexts() {
  for (const TPanelText& text : PanelTexts()) {
    const db::TField* field = xDbf1.FindField(text.field);
    const int limit =
        field != nullptr && field->DataType() == db::TFieldType::ftString ? field->Size() : 0;
    if (auto* edit = qobject_cast<QLineEdit*>(text.control))
      edit->setMaxLength(limit > 0 ? limit : 32767);
    else if (text.control == Memo1)
      memo_limit_ = limit;
  }
  LimitMemoText();
}

void TForm1::LimitMemoText() {
  if (memo_limit_ <= 0) return;
  const int excess = static_cast<int>(Memo1->toPlainText().size()) - memo_limit_;
  if (excess <= 0) return;
  // What was just typed or pasted ends at the cursor: its end is what does not fit.
  QTextCursor cursor = Memo1->textCursor();
  int end = cursor.position();
  if (end < excess) end = static_cast<int>(Memo1->toPlainText().size());
  cursor.setPosition(end - excess);
  cursor.setPosition(end, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  Memo1->setTextCursor(cursor);
}

bool TForm1::CheckPanelTexts() {
  for (const TPanelText& text : PanelTexts()) {
    const QString value = text.control == Memo1
                              ? Memo1->toPlainText()
                              : static_cast<const QLineEdit*>(text.control)->text();
    const QString caption = text.label->text();
    std::string stored, back;
    for (const char32_t code : value.toUcs4()) {
      const std::string character = QString::fromUcs4(&code, 1).toStdString();
      xDbf1.Translate(character, stored, true);
      xDbf1.Translate(stored, back, false);
      if (back != character) {
        desktop_.ShowMessage(this,
                             QString("Символ «%1» в поле «%2» нельзя сохранить: в кодовой странице "
                                     "таблицы (%3) его нет. Документ не сохранён.")
                                 .arg(QString::fromUcs4(&code, 1), caption)
                                 .arg(xDbf1.DbfFile()->UseCodePage())
                                 .toStdString());
        return false;
      }
    }
    const db::TField* field = xDbf1.FindField(text.field);
    if (field == nullptr || field->DataType() != db::TFieldType::ftString) continue;
    xDbf1.Translate(platform::Trim(value.toStdString()), stored, true);
    if (static_cast<int>(stored.size()) > field->Size()) {
      desktop_.ShowMessage(this, QString("Текст в поле «%1» длиннее, чем поле может хранить (%2 "
                                         "байт). Документ не сохранён.")
                                     .arg(caption)
                                     .arg(field->Size())
                                     .toStdString());
      return false;
    }
  }
  return true;
}

int32_t TForm1::AdvanceCounters() {
  // Each counter is read under its record lock, so two copies never hand out one number.
  xDbf2.Edit();
  db::TField& advanced = xDbf2.FieldByName(kNextNumber);
  advanced.SetAsInteger(advanced.AsInteger() + 1);
  xDbf2.Post();

  xDbf4.Edit();
  db::TField& counter = xDbf4.FieldByName(kNextNumber);
  const int32_t number = counter.AsInteger();
  counter.SetAsInteger(number + 1);
  Edit6->setText(ToQ(counter.AsString()));
  xDbf4.Post();
  return number;
}

void TForm1::BitBtn2Click() {
  const int32_t number = AdvanceCounters();
  for (QLineEdit* control :
       {Edit1, Edit3, Edit4, Edit5, Edit7, Edit8, Edit9, Edit10, Edit11, Edit12, Edit13})
    control->clear();
  Memo1->clear();
  ClearPanelDates();
  xDbf1.Insert();
  xDbf1.FieldByName(kRegistrationDate).SetAsDateTime(platform::Now());
  SetText(kControlDate, Text(Edit9));
  StorePanelTexts();
  SetText(kExecutionDate, Text(Edit10));
  SetText(kAttachmentCopy, Text(Edit13));
  SetText(kAttachmentExtension, "");
  SetText(kUnusedText, "");
  SetText(kDirection, "");
  SetText(kDocumentType, Text(Edit1));
  SetText(kDirection, Direction());
  xDbf1.FieldByName(kRegisterNumber).SetAsInteger(number);
  xDbf1.Post();
  const int32_t record = xDbf1.LastAppendedRecord();
  RecountDocuments();
  ShowNewRecord(record);
}

void TForm1::BitBtn3Click() {
  if (!CheckDocumentSelected() || !GotoPanelRecord()) return;
  const int32_t number = AdvanceCounters();
  const char* const copied[] = {kCounterparty, kEmployee,    kResolution,   kAttachment,
                                kSubject,      kMessageText, kDocumentType, kDirection};
  std::vector<std::string> values;
  for (const char* name : copied) values.push_back(xDbf1.FieldByName(name).AsString());
  xDbf1.Insert();
  xDbf1.FieldByName(kRegistrationDate).SetAsDateTime(platform::Now());
  SetText(kControlDate, "");
  SetText(kDocumentNumber, Text(Edit6));
  for (size_t i = 0; i < std::size(copied); ++i) SetText(copied[i], values[i]);
  SetText(kExecutionDate, "");
  SetText(kAttachmentCopy, "");
  xDbf1.FieldByName(kRegisterNumber).SetAsInteger(number);
  xDbf1.Post();
  const int32_t record = xDbf1.LastAppendedRecord();
  RecountDocuments();
  ShowNewRecord(record);
  // The copy has no dates yet.
  ClearPanelDates();
}

bool TForm1::RegisterHoldsNoDocument() {
  if (!xDbf1.IsEmpty()) return false;
  if (!xDbf1.Filtered()) return true;
  const int32_t count = static_cast<int32_t>(xDbf1.DbfFile()->RecordCount());
  for (int32_t record = 1; record <= count; ++record) {
    bool live = false;
    xDbf1.PeekRecord(record, [&] { live = xDbf1.CurrentRecordImage()[0] != '*'; });
    if (live) return false;
  }
  return true;
}

bool TForm1::PanelRecordUnchanged() {
  const uint8_t* stored = xDbf1.CurrentRecordImage();
  return stored != nullptr && !panel_image_.empty() &&
         std::equal(panel_image_.begin(), panel_image_.end(), stored);
}

void TForm1::ShowStoredPanelRecord(bool deleted) {
  xDbf1.Refresh();
  if (!deleted) GotoPanelRecord();
  ShowCurrentDocument();
}

void TForm1::BitBtn5Click() {
  if (panel_record_ == 0) {
    if (!RegisterHoldsNoDocument()) {
      desktop_.ShowMessage(this, kNoDocumentMessage);
      return;
    }
    if (!CheckPanelTexts()) return;
    xDbf1.Edit();  // appends the register's first document
    if (!Text(Edit13).empty()) SetText(kAttachmentExtension, AttachmentExtension);
  } else {
    if (!CheckPanelTexts() || !GotoPanelRecord()) return;
    // The record is locked and read anew: what another copy saved since the panel was filled
    // is not written over.
    xDbf1.Edit();
    if (!PanelRecordUnchanged()) {
      const bool deleted = xDbf1.CurrentRecordImage()[0] == '*';
      xDbf1.Cancel();
      desktop_.ShowMessage(this, deleted ? kDeletedMessage : kChangedMessage);
      ShowStoredPanelRecord(deleted);
      return;
    }
  }
  // The dates the pickers show are the dates saved, emptied ones included.
  StoreDate(kControlDate, DateTimePicker1, filled_time_);
  ControlDatePicked = false;
  StorePanelTexts();
  StoreDate(kExecutionDate, DateTimePicker2, filled_out_time_);
  ExecutionDatePicked = false;
  SetText(kAttachmentCopy, Text(Edit13));
  SetText(kUnusedText, "");
  SetText(kDirection, "");
  SetText(kDocumentType, Text(Edit1));
  SetText(kDirection, Direction());
  StoreAttachmentOnSave();
  xDbf1.Post();
  if (panel_record_ == 0) panel_record_ = xDbf1.LastAppendedRecord();
  panel_image_ = ReadPanelRecord();
  filled_time_ = ShownDate(DateTimePicker1);
  filled_out_time_ = ShownDate(DateTimePicker2);
  filled_panel_ = PanelContents();
}

void TForm1::BitBtn8Click() {
  if (!CheckDocumentSelected()) return;
  if (!desktop_.AskYesNo(this, "Удалить документ?")) {
    activateWindow();
    raise();
    return;
  }
  if (!GotoPanelRecord()) return;
  xDbf1.Delete();
  const int32_t now_current = xDbf1.IsEmpty() ? 0 : xDbf1.PhysicalRecNo();
  RecountDocuments();
  if (now_current > 0) xDbf1.GotoRecord(now_current);
  // The deleted document leaves the panel.
  ShowCurrentDocument();
}

void TForm1::BitBtn9Click() {
  if (!CheckDocumentSelected() || !GotoPanelRecord()) return;
  xDbf1.Edit();
  const bool unchanged = PanelRecordUnchanged();
  const platform::TDateTime now = platform::Now();
  xDbf1.FieldByName(kExecutionDate).SetAsDateTime(now);
  xDbf1.Post();
  // The panel shows the stamped date, so that a following save keeps it.
  DateTimePicker2->SetDate(now);
  DateTimePicker2->show();
  Edit10->hide();
  filled_out_time_ = ShownDate(DateTimePicker2);
  // Only the stamp is new to the panel; another copy's changes still stop the next save.
  if (unchanged) panel_image_ = ReadPanelRecord();
}

// --- Direction filter and search ---

void TForm1::ApplyDirectionFilter(int direction) {
  if (direction == drIncoming || direction == drOutgoing) SetFilterText(DirectionFilter(direction));
  xDbf1.SetFiltered(true);
  if (direction == drAll) xDbf1.SetFiltered(false);
}

void TForm1::SetFilterText(const std::string& filter, bool ignore_case) {
  db::TFilterOptions options;
  if (ignore_case) options += db::TFilterOption::foCaseInsensitive;
  if (xDbf1.FilterOptions() != options) {
    xDbf1.SetFilterOptions(options);
    // The options are taken when a text is compiled, and the same text is not compiled again.
    if (xDbf1.Filter() == filter) xDbf1.SetFilter("");
  }
  xDbf1.SetFilter(filter);
}

void TForm1::RecountAndShowFirst() {
  RecountDocuments();
  try {
    // The listing knows the first document: no walk looks for it again.
    if (DocumentCount > 0) GotoListedRow(0);
    ShowCurrentDocument();
  } catch (const std::exception&) {
    // An empty or unreadable register leaves the panel as it is.
  }
  ControlDatePicked = false;
  ExecutionDatePicked = false;
}

void TForm1::RadioGroup1Click() {
  const TBusyCommand busy;
  ApplyDirectionFilter(RadioGroup1ItemIndex());
  RecountAndShowFirst();
}

void TForm1::ComboBox1Change() {
  const TSearchMode* mode = FindSearchMode(Text(ComboBox1));
  if (mode == nullptr) return;
  const bool takes_text = !mode->date_range && !mode->overdue;
  DateTimePicker3->setVisible(mode->date_range);
  DateTimePicker4->setVisible(mode->date_range);
  Edit14->setVisible(takes_text);
  CheckBox1->setVisible(takes_text);
  if (!takes_text) Edit14->clear();
}

void TForm1::BitBtn10Click() {
  const TBusyCommand busy;
  const std::string text = Text(Edit14);
  const std::string mode_text = Text(ComboBox1);
  const TSearchMode* mode = FindSearchMode(mode_text);
  const int direction = RadioGroup1ItemIndex();
  if (!text.empty()) {
    if (mode != nullptr && !mode->date_range && !mode->overdue) {
      const bool part = CheckBox1->isChecked();
      const std::optional<std::string> filter =
          TextSearchFilter(*mode, text, direction, part ? TTextMatch::tmPart : TTextMatch::tmWhole);
      if (!filter) {
        desktop_.ShowMessage(this, std::string(kBothQuotesMessage));
        return;
      }
      SetFilterText(*filter, part);
      xDbf1.SetFiltered(true);
    }
  } else {
    ApplyDirectionFilter(direction);
    if (mode != nullptr && mode->date_range) {
      try {
        SetFilterText(
            DateRangeFilter(*mode, DateTimePicker3->Date(), DateTimePicker4->Date(), direction));
        xDbf1.SetFiltered(true);
      } catch (const std::exception&) {
        desktop_.ShowMessage(this, text + " - не правильный формат даты.");
      }
      if (mode->caption == "Поиск по дате документа") xDbf1.SetFiltered(true);
    }
    if (mode != nullptr && mode->overdue) {
      SetFilterText(OverdueFilter(today_(), direction));
      xDbf1.SetFiltered(true);
    }
  }
  xDbf3.Edit();
  xDbf3.FieldByName(kSearchText).SetAsString(text);
  xDbf3.FieldByName(kSearchMode).SetAsString(mode_text);
  xDbf3.Post();
  RecountAndShowFirst();
}

// --- Column sort and index maintenance ---

void TForm1::DBGrid1TitleClick(int column) {
  const TBusyCommand busy;
  xDbf1.Close();
  xDbf1.Open();
  MakeMissingSortTags();
  if (column < 0) return;
  const std::string& field = DBGrid1->ColumnFieldName(column);
  for (const TRegisterTag& tag : RegisterTags()) {
    if (field == tag.name) {
      xDbf1.SetIndexName(tag.name);
      return;
    }
  }
}

// Only the tags that do not exist yet: re-creating one needs the register for exclusive use,
// which another copy of the program holding it open would refuse.
void TForm1::MakeMissingSortTags() {
  std::vector<const TRegisterTag*> missing;
  for (const TRegisterTag& tag : RegisterTags())
    if (xDbf1.IndexDefs().FindByName(tag.name) == nullptr) missing.push_back(&tag);
  if (missing.empty()) return;
  IndexProgressDialog();
  constexpr int kSteps = 1000;
  constexpr int kShowAfterMs = 500;
  IndexProgress->setRange(0, kSteps * static_cast<int>(missing.size()));
  IndexProgress->setValue(0);
  // The progress window lets events through; the grid must not walk the register meanwhile.
  GridModel->SetFrozen(true);
  // However the build ends, the window goes and the grid follows the register again.
  struct TEnd {
    TForm1& form;
    ~TEnd() {
      form.IndexProgress->hide();
      form.GridModel->SetFrozen(false);
    }
  } end{*this};
  QElapsedTimer started;
  started.start();
  auto show_progress = [&](int value) {
    IndexProgress->setValue(value);
    if (!IndexProgress->isVisible() && started.elapsed() >= kShowAfterMs) IndexProgress->show();
    if (IndexProgress->isVisible()) QCoreApplication::processEvents();
  };
  for (size_t i = 0; i < missing.size(); ++i) {
    const TRegisterTag& tag = *missing[i];
    IndexProgress->setLabelText(QString("Создание индекса %1").arg(tag.name));
    const int base = kSteps * static_cast<int>(i);
    xDbf1.AddTag(tag.name, tag.expression, tag.options, [&](int64_t done, int64_t total) {
      if (total > 0) show_progress(base + static_cast<int>(kSteps * done / total));
    });
    show_progress(base + kSteps);
  }
}

void TForm1::Button1Click() {
  xDbf1.Close();
  xDbf1.SetExclusive(true);
  xDbf1.Open();
  for (const char* name : {"family", "foto4", "propnum", "name", "name1", "serpas", "passnum"})
    xDbf1.AddTag(name, name, {dbf::TIndexOption::ixCaseInsensitive});
  xDbf1.SetExclusive(false);
  xDbf1.Close();
  platform::DeleteFile("reestr.mdx");
  xDbf1.Open();
}

void TForm1::Button2Click() {
  platform::DeleteFile("reestr.mdx");
}

// --- Reports ---

void TForm1::BitBtn11Click() {
  const TBusyCommand busy;
  const std::string page = ListPage(xDbf1);
  // The list is saved from its text, not through the hidden memo: laying out a page of many
  // megabytes, one line long, in a text edit took minutes on a large register.
  Memo2->clear();
  const std::string file_name = ListReportFileName(platform::Now());
  WriteReportFile(file_name, AsSavedLines(page));
  desktop_.OpenPath(file_name);
}

void TForm1::BitBtn12Click() {
  const std::string page = CardPage(xDbf1);
  Memo2->setPlainText(ToQ(page));
  const std::string file_name = CardReportFileName(xDbf1);
  WriteReportFile(file_name, AsSavedLines(page));
  desktop_.OpenPath(file_name);
}

void TForm1::BitBtn13Click() {
  const TBusyCommand busy;
  // The grid's columns as the user has arranged them.
  std::vector<TSheetColumn> columns;
  const QHeaderView* titles = DBGrid1->horizontalHeader();
  for (int visual = 0; visual < titles->count(); ++visual) {
    const int logical = titles->logicalIndex(visual);
    if (titles->isSectionHidden(logical)) continue;
    const TGridColumn& column = GridModel->Columns()[static_cast<size_t>(logical)];
    columns.push_back({column.title.toStdString(), column.field_name});
  }
  const int32_t current = xDbf1.IsEmpty() ? 0 : xDbf1.PhysicalRecNo();
  const std::string file_name = ListReportFileName(platform::Now(), ".xlsx");
  WriteListWorkbook(file_name, xDbf1, columns);
  // The grid stays on the document it showed.
  if (current > 0) xDbf1.GotoRecord(current);
  desktop_.OpenPath(file_name);
}

// --- Attachments ---

void TForm1::BitBtn6Click() {
  const std::optional<std::string> picked = desktop_.PickFile(this, "Открыть файл");
  if (!picked) return;
  Edit13->setText(ToQ(*picked));
  AttachmentExtension = platform::ExtractFileExt(*picked);
  // Without a document the save of the register's first one takes the extension.
  if (panel_record_ == 0 || !GotoPanelRecord()) return;
  xDbf1.Edit();
  const bool unchanged = PanelRecordUnchanged();
  SetText(kAttachmentExtension, AttachmentExtension);
  xDbf1.Post();
  if (unchanged) panel_image_ = ReadPanelRecord();
}

void TForm1::StoreAttachmentOnSave() {
  AttachmentExtension = xDbf1.FieldByName(kAttachmentExtension).AsString();
  const std::string stored =
      StoredAttachmentName(xDbf1.FieldByName(kRegisterNumber).AsString(), AttachmentExtension);
  try {
    StoreAttachment(Text(Edit13), stored);
  } catch (const std::exception&) {
    // A copy that fails leaves the stored file as it was.
  }
  Edit13->setText(ToQ(stored));
  SetText(kAttachment, Text(Edit13));
  SetText(kAttachmentCopy, Text(Edit13));
}

void TForm1::BitBtn4Click() {
  desktop_.OpenPath(std::string(kAttachmentFolder) + Text(Edit13));
}

}  // namespace xdbf::app
