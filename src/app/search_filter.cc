/*
 * Builds the filter texts the register window sets on its table, and takes the search back out of
 * one. Modes are found by caption in a fixed table. Each builder ends its text with
 * DirectionCondition, so a direction is always the last clause. SearchCondition depends on that to
 * strip the direction and recover the search alone.
 */
#include "app/search_filter.h"

#include <array>
#include <cstdio>

#include "app/register_layout.h"
#include "platform/exceptions.h"

namespace xdbf::app {

namespace {

// Each row is caption, date_range, prefix, middle and overdue. The overdue row has no prefix:
// OverdueFilter builds its text instead.
constexpr std::array<TSearchMode, 11> kModes = {{
    {"Поиск по контрагенту", false, "name='", ""},
    {"Поиск по дате документа", true, "dtos(data)>=\"", "\" and dtos(data)<=\""},
    {"Поиск по номеру", false, "family='", ""},
    {"Поиск по сотруднику", false, "name1='", ""},
    {"Поиск по теме", false, "adress='", ""},
    {"Поиск по сообщению", false, "kuda='", ""},
    {"Поиск по типу документа", false, "propnum='", ""},
    {"Поиск по дате контроля", true, "dtos(time)>=\"", "\" and dtos(time)<=\""},
    {"Поиск по дате исполнения", true, "dtos(outtime)>=\"", "\" and dtos(outtime)<=\""},
    {"Поиск по резолюции", false, "serpas='", ""},
    {"Просроченные документы", false, "", "", true},
}};

// DTOS of an empty date field.
constexpr std::string_view kNoDate = "18991230";

// Empty for drAll, else the direction's filter led by " and ", so it can be appended to any
// condition as it stands.
std::string DirectionCondition(int direction) {
  const std::string filter = DirectionFilter(direction);
  return filter.empty() ? filter : " and " + filter;
}

}  // namespace

const std::string_view kBothQuotesMessage =
    "Текст поиска не может содержать одновременно одинарные и двойные кавычки.";

const std::string_view kReversedRangeMessage =
    "Начальная дата поиска позже конечной. Исправьте даты и повторите поиск.";

std::span<const TSearchMode> SearchModes() {
  return kModes;
}

const TSearchMode* FindSearchMode(std::string_view caption) {
  for (const TSearchMode& mode : kModes)
    if (mode.caption == caption) return &mode;
  return nullptr;
}

// Any value but drIncoming or drOutgoing, drAll included, filters nothing.
std::string DirectionFilter(int direction) {
  switch (direction) {
    case drIncoming:
      return std::string("foto4='") + kIncoming + "'";
    case drOutgoing:
      return std::string("foto4='") + kOutgoing + "'";
    default:
      return {};
  }
}

std::optional<std::string> TextSearchFilter(const TSearchMode& mode, std::string_view text,
                                            int direction, TTextMatch match) {
  // A text with a single quote is enclosed in double quotes. For example, mode name=' with text
  // O'Neil gives name="O'Neil".
  char quote = '\'';
  if (text.find('\'') != std::string_view::npos) {
    if (text.find('"') != std::string_view::npos) return std::nullopt;
    quote = '"';
  }
  // The prefix's last character, its quote, is dropped so the chosen quote takes its place.
  std::string filter(mode.prefix.substr(0, mode.prefix.size() - 1));
  filter += quote;
  // A part match puts asterisks on both sides: family=' with abc and tmPart gives family='*abc*'.
  if (match == TTextMatch::tmPart) filter += '*';
  filter += text;
  if (match == TTextMatch::tmPart) filter += '*';
  filter += quote;
  return filter + DirectionCondition(direction);
}

std::string DateRangeFilter(const TSearchMode& mode, platform::TDateTime from,
                            platform::TDateTime to, int direction) {
  // EightDigitDate may throw EConvertError here, and the register window catches it.
  return std::string(mode.prefix) + EightDigitDate(from) + std::string(mode.middle) +
         EightDigitDate(to) + "\"" + DirectionCondition(direction);
}

// Eight-digit texts order as the dates do, so plain string comparison works; the control date must
// be strictly before today.
std::string OverdueCondition(platform::TDateTime today) {
  // DTOS gives an empty date as a day before every real one: a document without a control
  // date is left out explicitly, and one without an execution date is found by it.
  return std::string("dtos(time)>\"") + std::string(kNoDate) + "\" and dtos(time)<\"" +
         EightDigitDate(today) + "\" and dtos(outtime)=\"" + std::string(kNoDate) + "\"";
}

std::string OverdueFilter(platform::TDateTime today, int direction) {
  return OverdueCondition(today) + DirectionCondition(direction);
}

std::string WithDirection(std::string_view condition, int direction) {
  return std::string(condition) + DirectionCondition(direction);
}

// A filter equal to a direction's own text holds no search. Otherwise a trailing direction clause
// is cut, and an empty remainder also means no search.
std::optional<std::string> SearchCondition(std::string_view filter) {
  std::string_view condition = filter;
  for (const int direction : {drIncoming, drOutgoing}) {
    if (filter == DirectionFilter(direction)) return std::nullopt;
    const std::string suffix = DirectionCondition(direction);
    if (filter.ends_with(suffix)) condition = filter.substr(0, filter.size() - suffix.size());
  }
  if (condition.empty()) return std::nullopt;
  return std::string(condition);
}

std::string EightDigitDate(platform::TDateTime value) {
  int year = 0, month = 0, day = 0;
  platform::DecodeDate(value, year, month, day);
  // A year of 0 is taken as a date that cannot be written, and callers see the throw.
  if (year == 0) throw platform::EConvertError("Invalid argument to date encode");
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04d%02d%02d", year, month, day);
  return digits;
}

}  // namespace xdbf::app
