// The date picker on its own: an empty date is an empty field, whatever the user does with the
// focus, and a whole date typed as dd.mm.yyyy or dd.mm.yy, with or without the dots, is the date
// it holds, whatever date it showed before; a date that does not exist is refused, never moved
// to a nearby one.
#include <QLineEdit>

#include "app/date_time_picker.h"
#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

class DatePickerTest : public ::testing::Test {
 protected:
  DatePickerTest() {
    picker.resize(120, 27);
    picker.show();
    picker.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&picker));
  }
  // What the field shows on the screen.
  QString Shown() { return picker.findChild<QLineEdit*>()->text(); }
  void TypeKeys(const QString& text) {
    for (const QChar ch : text)
      QTest::sendKeyEvent(QTest::Click, &picker, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    QApplication::processEvents();
  }

  TDateTimePicker picker;
};

TEST_F(DatePickerTest, AnEmptyDateIsShownAsAnEmptyFieldAndStaysEmpty) {
  picker.SetDate(platform::EncodeDate(2019, 7, 4));
  ASSERT_EQ(Shown(), "04.07.2019");
  picker.setFocus(Qt::TabFocusReason);
  QTest::keyClick(&picker, Qt::Key_Delete);
  EXPECT_TRUE(picker.IsNull());
  EXPECT_EQ(Shown().toStdString(), "");
  EXPECT_EQ(picker.text().toStdString(), "");
  // Leaving the field and coming back keeps it empty; nothing turns it into a date.
  picker.clearFocus();
  QApplication::processEvents();
  picker.setFocus(Qt::MouseFocusReason);
  QApplication::processEvents();
  EXPECT_TRUE(picker.IsNull());
  EXPECT_EQ(Shown().toStdString(), "");
  EXPECT_EQ(picker.Date(), 0);
  picker.SetDate(platform::EncodeDate(2020, 1, 2));
  EXPECT_EQ(Shown().toStdString(), "02.01.2020");
  picker.SetNull();
  EXPECT_EQ(Shown().toStdString(), "");
}

TEST_F(DatePickerTest, ErasingTheWholeDateEmptiesThePicker) {
  picker.SetDate(platform::EncodeDate(2019, 7, 4));
  picker.setFocus(Qt::TabFocusReason);
  QTest::keyClick(&picker, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&picker, Qt::Key_Backspace);
  picker.clearFocus();
  QApplication::processEvents();
  EXPECT_TRUE(picker.IsNull());
  EXPECT_EQ(Shown().toStdString(), "");
  EXPECT_EQ(picker.Date(), 0);
}

enum class TFocusBy { kTab, kClickOnTheYear };

// A whole date typed into the picker, as it showed `shown` (0: empty) and got the focus so.
struct TTypedDate {
  const char* name;
  platform::TDateTime shown;
  TFocusBy focus;
  const char* typed;
  QDate expected;
};

const TTypedDate kTypedDates[] = {
    {"EmptyWithDots", 0, TFocusBy::kTab, "25.12.2026", QDate(2026, 12, 25)},
    {"EmptyWithoutDots", 0, TFocusBy::kTab, "25122026", QDate(2026, 12, 25)},
    {"EmptyByClick", 0, TFocusBy::kClickOnTheYear, "03.02.2001", QDate(2001, 2, 3)},
    {"DateWithDots", platform::EncodeDate(2020, 3, 5), TFocusBy::kTab, "17.04.2021",
     QDate(2021, 4, 17)},
    {"DateWithoutDots", platform::EncodeDate(2020, 3, 5), TFocusBy::kTab, "17042021",
     QDate(2021, 4, 17)},
    {"DateByClick", platform::EncodeDate(2020, 3, 5), TFocusBy::kClickOnTheYear, "17042021",
     QDate(2021, 4, 17)},
    // The day does not exist in the month shown before: it does once the month is typed.
    {"DayPastTheShownMonth", platform::EncodeDate(2020, 4, 15), TFocusBy::kTab, "31.12.2021",
     QDate(2021, 12, 31)},
    {"DayPastTheShownMonthWithoutDots", platform::EncodeDate(2021, 2, 10), TFocusBy::kTab,
     "30012021", QDate(2021, 1, 30)},
    // 29 February exists only in the year typed last.
    {"LeapDay", platform::EncodeDate(2021, 3, 1), TFocusBy::kTab, "29.02.2024", QDate(2024, 2, 29)},
    {"SingleDigitsWithDots", platform::EncodeDate(2020, 3, 5), TFocusBy::kTab, "7.9.1999",
     QDate(1999, 9, 7)},
    // A two-digit year is of this century, whatever year was shown.
    {"TwoDigitYearWithoutDots", 0, TFocusBy::kTab, "150227", QDate(2027, 2, 15)},
    {"TwoDigitYearWithDots", platform::EncodeDate(2020, 3, 5), TFocusBy::kTab, "1.2.27",
     QDate(2027, 2, 1)},
    {"TwoDigitYearByClick", platform::EncodeDate(2031, 3, 5), TFocusBy::kClickOnTheYear, "290224",
     QDate(2024, 2, 29)},
};

class TypedDateTest : public DatePickerTest, public ::testing::WithParamInterface<TTypedDate> {};

TEST_P(TypedDateTest, AWholeTypedDateIsTheDate) {
  const TTypedDate& test = GetParam();
  if (test.shown == 0)
    picker.SetNull();
  else
    picker.SetDate(test.shown);
  if (test.focus == TFocusBy::kTab) {
    picker.setFocus(Qt::TabFocusReason);
  } else {
    // A click on the year, where the cursor lands, but the date is typed from its day.
    picker.clearFocus();
    QLineEdit* field = picker.findChild<QLineEdit*>();
    QTest::mouseClick(field, Qt::LeftButton, {},
                      QPoint(field->width() * 3 / 4, field->height() / 2));
  }
  QApplication::processEvents();
  ASSERT_TRUE(picker.hasFocus());
  TypeKeys(test.typed);
  // Leaving the field keeps what was typed.
  picker.clearFocus();
  QApplication::processEvents();
  EXPECT_FALSE(picker.IsNull());
  EXPECT_EQ(picker.date().toString("dd.MM.yyyy").toStdString(),
            test.expected.toString("dd.MM.yyyy").toStdString());
  EXPECT_EQ(Shown().toStdString(), test.expected.toString("dd.MM.yyyy").toStdString());
}

INSTANTIATE_TEST_SUITE_P(Dates, TypedDateTest, ::testing::ValuesIn(kTypedDates),
                         [](const ::testing::TestParamInfo<TTypedDate>& info) {
                           return info.param.name;
                         });

// A typed date that does not exist, as the picker showed `shown` (0: empty).
struct TRefusedDate {
  const char* name;
  platform::TDateTime shown;
  const char* typed;
};

const TRefusedDate kRefusedDates[] = {
    {"DayPastTheMonth", platform::EncodeDate(2020, 3, 5), "31022027"},
    {"DayPastTheMonthWithDots", platform::EncodeDate(2020, 3, 5), "31.04.2027"},
    {"NoLeapDay", platform::EncodeDate(2020, 3, 5), "29.02.2027"},
    {"DayPastTheMonthTwoDigitYear", platform::EncodeDate(2020, 3, 5), "310227"},
    {"MonthThirteen", platform::EncodeDate(2020, 3, 5), "01132026"},
    {"IntoAnEmptyDate", 0, "31022027"},
    {"YearOfThreeDigits", 0, "15.02.202"},
};

class RefusedDateTest : public DatePickerTest,
                        public ::testing::WithParamInterface<TRefusedDate> {};

TEST_P(RefusedDateTest, ADateThatDoesNotExistIsRefusedAndTheShownDateKept) {
  const TRefusedDate& test = GetParam();
  std::vector<QString> refusals;
  QObject::connect(&picker, &TDateTimePicker::DateRefused,
                   [&](const QString& message) { refusals.push_back(message); });
  if (test.shown == 0)
    picker.SetNull();
  else
    picker.SetDate(test.shown);
  const QString before = Shown();
  picker.setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  TypeKeys(test.typed);
  picker.clearFocus();
  QApplication::processEvents();
  EXPECT_EQ(Shown().toStdString(), before.toStdString());
  EXPECT_EQ(picker.Date(), test.shown);
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(
      refusals[0].toStdString(),
      QString("«%1» — не дата. Введите дату в виде дд.мм.гггг.").arg(test.typed).toStdString());
}

INSTANTIATE_TEST_SUITE_P(Dates, RefusedDateTest, ::testing::ValuesIn(kRefusedDates),
                         [](const ::testing::TestParamInfo<TRefusedDate>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace xdbf::app::testing
