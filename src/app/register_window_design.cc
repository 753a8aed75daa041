// The form's design: its controls where the original form had them, the tab order, the keys
// and the tooltips.
#include "app/register_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>

#include "app/application.h"
#include "app/elided_line_edit.h"
#include "app/keyboard.h"
#include "app/overdue_marker.h"
#include "app/register_layout.h"
#include "app/search_filter.h"

namespace xdbf::app {

namespace {

// Builds the register window's controls on a fixed-size design surface and gives each one a design
// rectangle and anchors, so the surface can move and stretch them as the window resizes.
// CreateControls creates every control through small lambdas that set the object name, an optional
// font size and the placement, and it ends by setting the tab order. AddKeysAndHints then adds
// Enter-to-next-field, the keyboard shortcuts and the tooltips. It uses the pointers
// CreateControls assigns, so it must run after CreateControls. kBackground colours the direction
// box; Shape2's style sheet repeats the same colour as literal numbers.
const QColor kBackground(218, 252, 254);
// The colour of the grid's header sections and corner button.
const QColor kGridFixed(225, 255, 226);

// The search row: the mode box as wide as its longest mode, then the search text (or the two
// dates) and the search button, clear of the list's button; the card report sits below, beside
// the workbook's button.
constexpr int kSearchModeLeft = 24;
constexpr int kSearchInputWidth = 217;
constexpr int kSearchButtonWidth = 30;
constexpr int kListButtonLeft = 532;
// The widest the mode box may be, so that the search button still ends where the list button
// starts. With these values that is 532 - 30 - 217 - 24 = 261.
constexpr int kSearchModeMaxWidth =
    kListButtonLeft - kSearchButtonWidth - kSearchInputWidth - kSearchModeLeft;
// Both date-search pickers are this wide. The first is left-aligned and the second right-aligned
// within the search text's width, so with a 261-wide mode box they sit at 287 and 397.
constexpr int kDatePickerWidth = 107;
// The check box under the search text stretches from the text's left edge to here. With a 261-wide
// mode box it is 431 - 287 = 144 wide.
constexpr int kCardButtonLeft = 431;

// The grid shows its columns in this order, left to right. Each entry gives the caption, the width
// and the register field the column shows.
std::vector<TGridColumn> RegisterColumns() {
  return {{"Дата", 80, kRegistrationDate},
          {"Номер", 100, kDocumentNumber},
          {"Вход./Исх.", 85, kDirection},
          {"Тип документа", 120, kDocumentType},
          {"Дата контроля", 100, kControlDate, 11},
          {"Дата исполнения", 100, kExecutionDate},
          {"Контрагент", 150, kCounterparty},
          {"Сотрудник", 100, kEmployee},
          {"Тема сообщения", 200, kSubject},
          {"Текст сообщения", 200, kMessageText},
          {"Резолюция", 100, kResolution},
          // The attached file changes through the panel's buttons, which copy the file with it.
          {"Файл", 140, kAttachment, 0, true}};
}

}  // namespace

// Each control is created here with no parent; Surface->Place is what puts it into the window.
// Controls that start hidden are hidden here, and other code shows them when needed.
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

  // The surface's design size is the size all the rectangles below refer to. The zero-margin
  // layout makes the surface fill the whole window.
  Surface = new TDesignSurface(QSize(1010, 650));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Surface);

  const TAnchors TR = akTop | akRight;
  const TAnchors LB = akLeft | akBottom;
  const TAnchors RB = akRight | akBottom;
  const TAnchors All = akLeft | akTop | akRight | akBottom;

  // The lambda is generic and returns the pointer it was given, so each assignment keeps the
  // control's concrete type. A font_pixels of 0 leaves the form's size-11 font in place.
  auto place = [this](auto* control, const char* name, QRect design, TAnchors anchors,
                      int font_pixels = 0) {
    control->setObjectName(name);
    if (font_pixels != 0) control->setFont(FormFont(font_pixels));
    Surface->Place(control, design, anchors);
    return control;
  };
  // A label's rectangle is its caption's size hint taken at the given point, so only the top-left
  // corner is fixed by design.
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
  // Pickers are created hidden with a 16-pixel font. The panel's two pickers share the rectangles
  // of Edit9 and Edit10, and the search pickers share the rectangle of Edit14, so other code
  // decides whether the edit or the picker shows.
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

  // A marker is made anew each time the model asks for one, so today_() is read then, not once. A
  // table with no open file gets an empty marker.
  GridModel = new TDBGridModel(RegisterColumns(), this);
  GridModel->MakeRowMarker = [this](dataset::TxDbf& table) -> TDBGridModel::TRowMarker {
    if (table.DbfFile() == nullptr) return {};
    return TOverdueMarker(*table.DbfFile(), today_());
  };
  GridModel->SetDataSource(&DataSource1);
  // The grid is anchored on all four sides and takes up any change in window size. The panel's
  // controls are anchored top-right and keep their size.
  DBGrid1 = place(new TDBGrid(*GridModel), "DBGrid1", QRect(24, 32, 618, 538), All, 13);
  DBGrid1->horizontalHeader()->setFont(FormFont(11));
  DBGrid1->setStyleSheet(QString("QTableView { background-color: white; }"
                                 "QHeaderView::section, QTableCornerButton::section {"
                                 " background-color: %1; border: 1px solid silver; padding: 1px; }")
                             .arg(kGridFixed.name()));

  BitBtn2 =
      button("BitBtn2", "Новый документ", QStyle::SP_FileIcon, QRect(651, 32, 332, 40), TR, 16);
  BitBtn4 = button("BitBtn4", "", QStyle::SP_DialogOpenButton, QRect(714, 576, 30, 27), LB);
  // These three edits, like Label4 to Label6, lie below the 650-pixel surface and are hidden as
  // well.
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
  // The modes are picked, never typed, and the box is as wide as the longest of them needs.
  auto* modes = new QComboBox;
  modes->setFont(FormFont(16));
  for (const TSearchMode& mode : SearchModes())
    modes->addItem(QString::fromUtf8(mode.caption.data(), mode.caption.size()));
  // Example: a mode box whose longest mode needs 300 pixels is cut down to 261. A box that needs
  // 200 keeps 200, and the search text and button then move left with it.
  const int modes_width = std::min(modes->sizeHint().width(), kSearchModeMaxWidth);
  ComboBox1 = place(modes, "ComboBox1", QRect(kSearchModeLeft, 576, modes_width, 27), LB, 16);
  // The first mode is selected when the window opens.
  ComboBox1->setCurrentIndex(0);
  // The search text starts 2 pixels right of the mode box: 24 + 261 + 2 = 287 at the widest.
  const int search_input_left = kSearchModeLeft + modes_width + 2;
  Edit14 = edit("Edit14", QRect(search_input_left, 576, kSearchInputWidth, 27), LB, 16);
  Edit14->clear();
  CheckBox1 = place(new QCheckBox("по части слова"), "CheckBox1",
                    QRect(search_input_left, 606, kCardButtonLeft - search_input_left, 20), LB, 13);
  // The search button overlaps the text's right edge by 2 pixels. At the widest it spans 502 to
  // 532, where the list button starts.
  BitBtn10 =
      button("BitBtn10", "", QStyle::SP_FileDialogContentsView,
             QRect(search_input_left + kSearchInputWidth - 2, 576, kSearchButtonWidth, 27), LB, 16);
  BitBtn11 = button("BitBtn11", "Список", QStyle::SP_FileDialogDetailedView,
                    QRect(kListButtonLeft, 576, 100, 27), LB, 16);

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
  BitBtn12 = button("BitBtn12", "Карточка", QStyle::SP_FileDialogInfoView,
                    QRect(kCardButtonLeft, 606, 100, 27), LB, 16);
  Image8 = place(new QLabel, "Image8", QRect(661, 321, 105, 105), kAnchorsDefault);
  Image9 = place(new QLabel, "Image9", QRect(661, 361, 105, 105), kAnchorsDefault);
  Image10 = place(new QLabel, "Image10", QRect(661, 401, 105, 105), kAnchorsDefault);
  for (QLabel* hidden : {Image8, Image9, Image10}) hidden->hide();
  Label12 = label("Label12", "Дата исполнения", QPoint(795, 268), TR);
  BitBtn3 = button("BitBtn3", "Копировать документ", QStyle::SP_FileDialogNewFolder,
                   QRect(651, 72, 332, 40), TR, 16);
  // The panel starts with incoming selected, before any document has filled it.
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
  // "…" reads as "choose" in any language.
  BitBtn6 = place(new QPushButton("…"), "BitBtn6", QRect(948, 514, 18, 17), TR, 11);
  BitBtn6->setStyleSheet("QPushButton { background-color: white; color: black; }");
  // The panel's pickers start on a fixed date. Filling the panel later sets the real one.
  DateTimePicker1 = picker("DateTimePicker1", QRect(667, 284, 107, 27), TR, QDate(2019, 7, 4));
  DateTimePicker2 = picker("DateTimePicker2", QRect(792, 284, 107, 27), TR, QDate(2019, 7, 4));

  // As wide as the panel below: the count of overdue documents follows the count.
  Label1 = place(new QLabel("Документов - 100000"), "Label1", QRect(652, 10, 330, 18), TR, 15);
  Label1->setAlignment(Qt::AlignCenter);

  // The box is placed 20 pixels above the surface's top edge, and the items sit 22 pixels down
  // inside it. The items get ids 0, 1 and 2 in caption order, and none of them starts checked.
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
  // These two buttons are created but hidden.
  Button1 =
      place(new QPushButton("создать индексы"), "Button1", QRect(400, 3, 142, 25), kAnchorsDefault);
  Button2 = place(new QPushButton("удалить"), "Button2", QRect(563, 3, 75, 25), kAnchorsDefault);
  Button1->hide();
  Button2->hide();
  // A date search starts with this month so far.
  const QDate today = TDateTimePicker::ToQDate(today_());
  DateTimePicker3 = picker("DateTimePicker3", QRect(search_input_left, 576, kDatePickerWidth, 27),
                           LB, QDate(today.year(), today.month(), 1));
  DateTimePicker4 = picker(
      "DateTimePicker4",
      QRect(search_input_left + kSearchInputWidth - kDatePickerWidth, 576, kDatePickerWidth, 27),
      LB, today);
  BitBtn13 = button("BitBtn13", "Excel", QStyle::SP_FileDialogListView,
                    QRect(kListButtonLeft, 606, 100, 27), LB, 16);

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
  // The loop chains neighbouring pairs, so the 37 entries take 36 setTabOrder calls and the last
  // entry, Button2, ends the chain.
  for (size_t i = 1; i < std::size(tab_order); ++i) setTabOrder(tab_order[i - 1], tab_order[i]);
  // The workbook's button comes right after the list's.
  setTabOrder(BitBtn11, BitBtn13);
  setTabOrder(Edit14, CheckBox1);  // the search text's check box follows it
}

// Memo1 is left out of the Enter list, so Enter still starts a new line in the message. Edit14 is
// left out too, because Enter there runs the search instead.
void TForm1::AddKeysAndHints() {
  for (QWidget* field :
       std::initializer_list<QWidget*>{Edit6, Edit1, Edit7, Edit8, Edit9, DateTimePicker1, Edit10,
                                       DateTimePicker2, Edit11, Edit12, Edit13})
    MoveFocusOnEnter(field);
  // The shortcuts press the buttons, so they run exactly what a click runs.
  auto press = [this](QKeySequence keys, QPushButton* button, QWidget* scope,
                      Qt::ShortcutContext context) {
    // The shortcut's parent and context decide where it works. Save and New work anywhere in the
    // window, while Delete works only while the grid has focus, so Delete in an edit still removes
    // text.
    auto* shortcut = new QShortcut(keys, scope);
    shortcut->setContext(context);
    connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
  };
  press(QKeySequence::Save, BitBtn5, this, Qt::WindowShortcut);
  press(QKeySequence::New, BitBtn2, this, Qt::WindowShortcut);
  press(QKeySequence::Delete, BitBtn8, DBGrid1, Qt::WidgetShortcut);
  // Enter in the search text searches, as the search button does.
  connect(Edit14, &QLineEdit::returnPressed, BitBtn10, &QPushButton::click);

  // The shortcut names in these tooltips must match the keys bound above.
  BitBtn2->setToolTip("Новый документ (Ctrl+N)");
  BitBtn4->setToolTip("Открыть файл документа");
  BitBtn5->setToolTip("Сохранить документ (Ctrl+S)");
  BitBtn6->setToolTip("Выбрать файл документа");
  BitBtn8->setToolTip("Удалить документ (Delete в списке)");
  BitBtn9->setToolTip("Отметить документ исполненным сегодняшней датой");
  BitBtn10->setToolTip("Найти документы");
  BitBtn13->setToolTip("Список показанных документов в файл Excel");
}

}  // namespace xdbf::app
