// The control and execution dates in the panel: typed into an empty date, changed in a picker
// showing a stored date, cleared with Delete, and empty for a new document; what the panel
// shows is what the save writes, and typing never reaches another field.
#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

// One of the two dates of the panel.
struct TDateCase {
  const char* name;
  const char* field;
  // These are pointers to members, so one fixture can reach either date's widgets on the form that
  // Start created; DateEdit and Picker apply them to form.
  QLineEdit* TForm1::*edit;
  TDateTimePicker* TForm1::*picker;
};

// The control date is the TIME column with Edit9 and DateTimePicker1; the execution date is
// OUTTIME with Edit10 and DateTimePicker2.
const TDateCase kDates[] = {
    {"ControlDate", "TIME", &TForm1::Edit9, &TForm1::DateTimePicker1},
    {"ExecutionDate", "OUTTIME", &TForm1::Edit10, &TForm1::DateTimePicker2},
};

class DateEntryTest : public WindowTest, public ::testing::WithParamInterface<TDateCase> {
 protected:
  // The tables exist before each test body, so AddDocument writes into a ready register.
  DateEntryTest() { CreateRegisterTables(dir.Path()); }

  // The window is made active and the event queue settled, so QApplication::focusWidget has a
  // widget to report; TypeAtFocus and PressAtFocus assert that it is not null.
  TForm1& StartActive() {
    TForm1& window = Start();
    QApplication::setActiveWindow(&window);
    window.activateWindow();
    Settle();
    return window;
  }
  QLineEdit* DateEdit() { return form.get()->*GetParam().edit; }
  TDateTimePicker* Picker() { return form.get()->*GetParam().picker; }
  // Keys as a user presses them: each one goes to the widget that has the focus then.
  static void TypeAtFocus(const QString& text) {
    // The focus is read again for every character because it can move while typing: after the
    // first character the empty edit hides and the picker takes over, as the checks in the first
    // test show.
    for (const QChar ch : text) {
      QWidget* focused = QApplication::focusWidget();
      ASSERT_NE(focused, nullptr);
      // Key_unknown together with the character as text makes the widget treat the event as typed
      // text rather than as a named key.
      QTest::sendKeyEvent(QTest::Click, focused, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
    Settle();
  }
  static void PressAtFocus(Qt::Key key) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, key);
    Settle();
  }
};

// After the empty edit is clicked and the date typed, the picker replaces the edit showing that
// date, Edit11 and Edit7 keep their text, and the save writes dd.mm.yyyy only into this case's
// column and an empty value into the other date.
TEST_P(DateEntryTest, TypingIntoAnEmptyDateEntersItAndNothingElse) {
  AddDocument(dir.Path(), {{"FAMILY", "1"}, {"NAME", "Контрагент"}, {"ADRESS", "Тема письма"}});
  TForm1& window = StartActive();
  ASSERT_TRUE(DateEdit()->isVisible());
  Click(DateEdit());
  ASSERT_EQ(QApplication::focusWidget(), DateEdit());
  TypeAtFocus("25.12.2026");
  EXPECT_TRUE(Picker()->isVisible());
  EXPECT_FALSE(DateEdit()->isVisible());
  EXPECT_EQ(Picker()->date(), QDate(2026, 12, 25));
  EXPECT_EQ(window.Edit11->text(), "Тема письма");
  EXPECT_EQ(window.Edit7->text(), "Контрагент");
  Click(window.BitBtn5);
  // desktop.errors.at(0) is read only when the expectation fails.
  EXPECT_TRUE(desktop.errors.empty()) << desktop.errors.at(0);
  const TValues saved = Documents().at(0);
  for (const TDateCase& date : kDates)
    EXPECT_EQ(saved.at(date.field), date.field == std::string(GetParam().field) ? "25.12.2026" : "")
        << date.field;
  EXPECT_EQ(saved.at("ADRESS"), "Тема письма");
  EXPECT_EQ(saved.at("NAME"), "Контрагент");
}

TEST_P(DateEntryTest, ADateChangedInItsPickerIsSaved) {
  // The date is stored as 2020-03-05 but read back after the save as 17.04.2021, so the save
  // writes dd.mm.yyyy whatever form was stored before.
  AddDocument(dir.Path(), {{"FAMILY", "1"}, {GetParam().field, "2020-03-05"}});
  TForm1& window = StartActive();
  ASSERT_TRUE(Picker()->isVisible());
  // Tabbing into the picker selects its day, which the typing replaces.
  Picker()->setFocus(Qt::TabFocusReason);
  TypeAtFocus("17.04.2021");
  EXPECT_EQ(Picker()->date(), QDate(2021, 4, 17));
  Click(window.BitBtn5);
  EXPECT_EQ(Documents().at(0).at(GetParam().field), "17.04.2021");
}

TEST_P(DateEntryTest, EightDigitsTypedAfterAClickOnAShownDateAreSavedAsThatDate) {
  AddDocument(dir.Path(), {{"FAMILY", "1"}, {GetParam().field, "2020-04-15"}});
  TForm1& window = StartActive();
  ASSERT_TRUE(Picker()->isVisible());
  // The click lands on the year; the digits still spell the date from its day.
  QLineEdit* field = Picker()->findChild<QLineEdit*>();
  QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(field->width() * 3 / 4, field->height() / 2));
  Settle();
  // The focus must belong to the picker itself and not to its inner QLineEdit, or TypeAtFocus
  // would send the digits past the picker.
  ASSERT_EQ(QApplication::focusWidget(), Picker());
  TypeAtFocus("31122021");
  Click(window.BitBtn5);
  EXPECT_EQ(Documents().at(0).at(GetParam().field), "31.12.2021");
}

TEST_P(DateEntryTest, EightDigitsTypedIntoAnEmptyDateAreSavedAsThatDate) {
  AddDocument(dir.Path(), {{"FAMILY", "1"}});
  TForm1& window = StartActive();
  Click(DateEdit());
  // Eight digits with no dots, on a leap day: 29022024 must become 29 February 2024.
  TypeAtFocus("29022024");
  EXPECT_EQ(Picker()->date(), QDate(2024, 2, 29));
  Click(window.BitBtn5);
  EXPECT_EQ(Documents().at(0).at(GetParam().field), "29.02.2024");
}

TEST_P(DateEntryTest, DeleteClearsAStoredDateAndTheSaveEmptiesIt) {
  // Both dates are stored, so the loop below can check that Delete clears only this case's date
  // while the other one is saved again in its new form, for example 2020-03-05 as 05.03.2020.
  AddDocument(dir.Path(), {{"FAMILY", "1"}, {"TIME", "2020-03-05"}, {"OUTTIME", "2020-04-06"}});
  TForm1& window = StartActive();
  Picker()->setFocus();
  PressAtFocus(Qt::Key_Delete);
  EXPECT_TRUE(Picker()->IsNull());
  EXPECT_EQ(Picker()->text(), "");
  Click(window.BitBtn5);
  const TValues saved = Documents().at(0);
  for (const TDateCase& date : kDates) {
    const bool cleared = date.field == std::string(GetParam().field);
    EXPECT_EQ(saved.at(date.field), cleared                             ? ""
                                    : date.field == std::string("TIME") ? "05.03.2020"
                                                                        : "06.04.2020")
        << date.field;
  }
}

// The lambda names each test instance after its case, for example ControlDate or ExecutionDate.
INSTANTIATE_TEST_SUITE_P(Dates, DateEntryTest, ::testing::ValuesIn(kDates),
                         [](const ::testing::TestParamInfo<TDateCase>& info) {
                           return info.param.name;
                         });

// A date typed into the empty control date and saved at once: what the save stores, or nullptr
// when the typed text is refused (the picker says so) and the date stays empty.
struct TTypedSave {
  const char* name;
  const char* typed;
  const char* saved;
  bool by_shortcut = false;  // saved with Ctrl+S, the picker keeping the focus
};

// "150227" gives 15.02.2027 because a two-digit year 27 means 2027; "1.2.27" is padded to
// 01.02.2027; a date that cannot exist, such as 31 February or 31 April, is listed as nullptr.
const TTypedSave kTypedSaves[] = {
    {"TwoDigitYear", "150227", "15.02.2027"},
    {"TwoDigitYearWithDots", "1.2.27", "01.02.2027"},
    {"FourDigitYear", "15022027", "15.02.2027"},
    {"NoSuchDay", "31022027", nullptr},
    {"NoSuchDayTwoDigitYear", "310227", nullptr},
    {"NoSuchDayWithDots", "31.04.2026", nullptr},
    {"TwoDigitYearSavedByShortcut", "150227", "15.02.2027", true},
    {"NoSuchDaySavedByShortcut", "310227", nullptr, true},
};

class TypedSaveTest : public WindowTest, public ::testing::WithParamInterface<TTypedSave> {
 protected:
  TypedSaveTest() { CreateRegisterTables(dir.Path()); }
};

// Each character goes to whichever widget has the focus, as in TypeAtFocus; a refused date must
// leave TIME empty and give exactly one desktop message, and an accepted one gives none.
TEST_P(TypedSaveTest, ATypedDateIsSavedAsTheGridReadsItOrRefused) {
  AddDocument(dir.Path(), {{"FAMILY", "1"}});
  TForm1& window = Start();
  Activate();
  Click(window.Edit9);
  for (const QChar ch : QString(GetParam().typed))
    QTest::sendKeyEvent(QTest::Click, Focused(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
  Settle();
  // The case 150227 appears both with and without by_shortcut, and both paths must store the same
  // value.
  if (GetParam().by_shortcut)
    Press(Qt::Key_S, Qt::ControlModifier);
  else
    Click(window.BitBtn5);
  const char* saved = GetParam().saved;
  EXPECT_EQ(Documents().at(0).at("TIME"), saved != nullptr ? saved : "");
  // A refused date is told to the user.
  ASSERT_EQ(desktop.messages.size(), saved != nullptr ? 0u : 1u);
  if (saved == nullptr) {
    EXPECT_NE(desktop.messages[0].find("» — не дата."), std::string::npos) << desktop.messages[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Dates, TypedSaveTest, ::testing::ValuesIn(kTypedSaves),
                         [](const ::testing::TestParamInfo<TTypedSave>& info) {
                           return info.param.name;
                         });

class NewDocumentDatesTest : public WindowTest {
 protected:
  NewDocumentDatesTest() { CreateRegisterTables(dir.Path()); }
};

// The first document holds both dates, so the test shows that starting a new document with BitBtn2
// does not carry them over: the edits return empty, and the old document keeps its dates after the
// save.
TEST_F(NewDocumentDatesTest, NewDocumentAfterOneWithDatesStartsWithoutDates) {
  AddDocument(dir.Path(),
              {{"FAMILY", "1"}, {"TIME", "2020-03-05"}, {"OUTTIME", "2020-03-07"}, {"NN", "0"}});
  // The counter is set one past the existing NN 0, which matches how counters are recreated for a
  // register that already has numbered documents.
  SetCounter(dir.Path(), "lastnum.shd", 1);
  TForm1& window = Start();
  ASSERT_TRUE(window.DateTimePicker1->isVisible());
  Click(window.BitBtn2);
  EXPECT_FALSE(window.DateTimePicker1->isVisible());
  EXPECT_FALSE(window.DateTimePicker2->isVisible());
  EXPECT_TRUE(window.Edit9->isVisible());
  EXPECT_TRUE(window.Edit10->isVisible());
  EXPECT_EQ(window.Edit9->text(), "");
  Type(window.Edit7, "Новый контрагент");
  Click(window.BitBtn5);
  const auto documents = Documents();
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(documents[1].at("NAME"), "Новый контрагент");
  EXPECT_EQ(documents[1].at("TIME"), "");
  EXPECT_EQ(documents[1].at("OUTTIME"), "");
  EXPECT_EQ(documents[0].at("TIME"), "05.03.2020");
  EXPECT_EQ(documents[0].at("OUTTIME"), "07.03.2020");
}

// BitBtn3 also brings back the empty date edits, and saving must leave both dates of the second
// document empty while the first document keeps its own.
TEST_F(NewDocumentDatesTest, CopyStartsWithoutDatesAndKeepsThemEmptyOnSave) {
  AddDocument(dir.Path(),
              {{"FAMILY", "1"}, {"TIME", "2020-03-05"}, {"OUTTIME", "2020-03-07"}, {"NN", "0"}});
  SetCounter(dir.Path(), "lastnum.shd", 1);
  TForm1& window = Start();
  Click(window.BitBtn3);
  EXPECT_TRUE(window.Edit9->isVisible());
  EXPECT_TRUE(window.Edit10->isVisible());
  Click(window.BitBtn5);
  const auto documents = Documents();
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(documents[1].at("TIME"), "");
  EXPECT_EQ(documents[1].at("OUTTIME"), "");
  EXPECT_EQ(documents[0].at("TIME"), "05.03.2020");
}

// After BitBtn9 the execution picker shows today's date, and the save that follows must store
// Today() in OUTTIME without showing any message.
TEST_F(NewDocumentDatesTest, ExecutionStampShownInThePanelSurvivesTheNextSave) {
  AddDocument(dir.Path(), {{"FAMILY", "1"}});
  TForm1& window = Start();
  Click(window.BitBtn9);
  EXPECT_TRUE(window.DateTimePicker2->isVisible());
  EXPECT_EQ(window.DateTimePicker2->date(), QDate::currentDate());
  Click(window.BitBtn5);
  // desktop.messages.at(0) is read only when the expectation fails.
  EXPECT_TRUE(desktop.messages.empty()) << desktop.messages.at(0);
  EXPECT_EQ(Documents().at(0).at("OUTTIME"), Today());
}

}  // namespace
}  // namespace xdbf::app::testing
