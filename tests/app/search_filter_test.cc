// The filter texts the search builds, checked as text: the engine's tests cover what they select.
#include "app/search_filter.h"

#include <gtest/gtest.h>

namespace xdbf::app {
namespace {

// Looks the mode up by caption and throws rather than returning a null reference, so a caption
// missing from the mode list fails the test with that caption named.
const TSearchMode& Mode(std::string_view caption) {
  const TSearchMode* mode = FindSearchMode(caption);
  if (mode == nullptr) throw std::logic_error("no mode " + std::string(caption));
  return *mode;
}

// One row of the text-mode table: filter is nullopt where TextSearchFilter is expected to refuse
// the text.
struct TTextCase {
  const char* mode;
  const char* text;
  int direction;
  TTextMatch match;
  std::optional<std::string> filter;
};

TEST(SearchFilter, TextModesBuildWholeAndPartComparisons) {
  // The cases show the quoting rule. Text without an apostrophe goes in single quotes, and text
  // with one goes in double quotes (serpas="O'Brien"). Text holding both kinds gives no filter. A
  // part match wraps the text in asterisks, so "42" becomes '*42*'. Incoming and outgoing append "
  // and foto4='…'" after the comparison, and drAll appends nothing.
  const TTextCase cases[] = {
      {"Поиск по контрагенту", "Борисов", drAll, TTextMatch::tmWhole, "name='Борисов'"},
      {"Поиск по контрагенту", "Борисов", drAll, TTextMatch::tmPart, "name='*Борисов*'"},
      {"Поиск по номеру", "42", drIncoming, TTextMatch::tmPart,
       "family='*42*' and foto4='входящий'"},
      {"Поиск по теме", "аренд", drOutgoing, TTextMatch::tmPart,
       "adress='*аренд*' and foto4='исходящий'"},
      {"Поиск по резолюции", "O'Brien", drAll, TTextMatch::tmWhole, "serpas=\"O'Brien\""},
      {"Поиск по резолюции", "O'Brien", drAll, TTextMatch::tmPart, "serpas=\"*O'Brien*\""},
      {"Поиск по сообщению", "\"Рога\"", drAll, TTextMatch::tmPart, "kuda='*\"Рога\"*'"},
      {"Поиск по сотруднику", "a'b\"c", drAll, TTextMatch::tmWhole, std::nullopt},
      {"Поиск по сотруднику", "a'b\"c", drAll, TTextMatch::tmPart, std::nullopt},
  };
  // The streamed mode and text tell which row of the table failed.
  for (const TTextCase& c : cases)
    EXPECT_EQ(TextSearchFilter(Mode(c.mode), c.text, c.direction, c.match), c.filter)
        << c.mode << " / " << c.text;
  // Without a match given the search is the whole-field one it always was.
  EXPECT_EQ(TextSearchFilter(Mode("Поиск по типу документа"), "Письмо", drAll), "propnum='Письмо'");
}

// The overdue mode is expected to be the last of exactly eleven. It must be the only one with the
// overdue flag, and it must not be a date-range mode.
TEST(SearchFilter, OverdueModeIsTheEleventhAndTakesTodayAndTheDirection) {
  ASSERT_EQ(SearchModes().size(), 11u);
  const TSearchMode& overdue = SearchModes().back();
  EXPECT_EQ(overdue.caption, "Просроченные документы");
  EXPECT_TRUE(overdue.overdue);
  EXPECT_FALSE(overdue.date_range);
  for (const TSearchMode& mode : SearchModes().first(10)) EXPECT_FALSE(mode.overdue);

  // Traced: with today 9 March 2026, the condition keeps records whose time lies strictly between
  // 18991230 and 20260309 and whose outtime equals 18991230. Today itself is left out because the
  // comparison is strict.
  const platform::TDateTime today = platform::EncodeDate(2026, 3, 9);
  const std::string condition =
      "dtos(time)>\"18991230\" and dtos(time)<\"20260309\" and dtos(outtime)=\"18991230\"";
  EXPECT_EQ(OverdueCondition(today), condition);
  // OverdueFilter with drAll is the bare condition; each direction appends its foto4 clause after
  // it.
  EXPECT_EQ(OverdueFilter(today, drAll), condition);
  EXPECT_EQ(OverdueFilter(today, drIncoming), condition + " and foto4='входящий'");
  EXPECT_EQ(OverdueFilter(today, drOutgoing), condition + " and foto4='исходящий'");
}

// Every filter the search builds gives back its condition, whatever direction was joined to it;
// a direction alone is no search.
TEST(SearchFilter, ASearchConditionComesBackWithoutItsDirection) {
  const platform::TDateTime first = platform::EncodeDate(2020, 3, 1);
  const platform::TDateTime last = platform::EncodeDate(2020, 3, 31);
  // The third and fourth texts hold " and foto4=" inside the quoted value, so SearchCondition must
  // not cut a filter at the first such text it finds.
  const std::string conditions[] = {
      *TextSearchFilter(Mode("Поиск по контрагенту"), "Борисов", drAll),
      *TextSearchFilter(Mode("Поиск по теме"), "аренд", drAll, TTextMatch::tmPart),
      // Texts that hold what a direction reads like.
      *TextSearchFilter(Mode("Поиск по контрагенту"), "x' and foto4='входящий", drAll),
      *TextSearchFilter(Mode("Поиск по контрагенту"), "and foto4=", drAll),
      DateRangeFilter(Mode("Поиск по дате контроля"), first, last, drAll),
      OverdueCondition(last),
  };
  // Every condition is joined to every direction, and SearchCondition must give back exactly the
  // condition, including for drAll, where nothing was appended.
  for (const std::string& condition : conditions) {
    for (const int direction : {drIncoming, drOutgoing, drAll}) {
      const std::string filter = WithDirection(condition, direction);
      SCOPED_TRACE(filter);
      EXPECT_EQ(SearchCondition(filter), condition);
    }
  }
  // WithDirection appends the direction clause after the condition with " and ".
  EXPECT_EQ(WithDirection("name='Борисов'", drIncoming), "name='Борисов' and foto4='входящий'");
  // A filter made only of a direction yields nullopt, so a direction alone is never taken for a
  // search.
  for (const int direction : {drIncoming, drOutgoing, drAll})
    EXPECT_EQ(SearchCondition(DirectionFilter(direction)), std::nullopt) << direction;
}

}  // namespace
}  // namespace xdbf::app
