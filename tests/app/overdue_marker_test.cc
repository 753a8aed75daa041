// The grid's test of an overdue record and the search mode's filter tell the same documents.
#include "app/overdue_marker.h"

#include <set>

#include "app/search_filter.h"
#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

TEST(OverdueMarker, MarksWhatTheOverdueFilterSelects) {
  xdbf::testing::TempDir dir;
  CreateRegisterTables(dir.Path());
  const struct {
    const char* time;
    const char* out_time;
    bool overdue;
  } cases[] = {
      {"", "", false},
      {"2026-03-09", "", true},
      {"2026-03-10", "", false},  // today: not passed yet
      {"2026-03-11", "", false},
      {"2026-03-09", "2026-03-09", false},
      {"2026-03-09", "2026-04-01", false},  // executed later than today still counts
      {"", "2026-03-01", false},
      {"1900-01-01", "", true},
      {"0999-05-05", "", false},  // before the date DTOS gives an empty field
      {"1899-12-30", "", false},  // that date itself reads as empty
      {"2020-01-01", "1899-12-30", true},
  };
  for (const auto& c : cases) AddDocument(dir.Path(), {{"TIME", c.time}, {"OUTTIME", c.out_time}});

  dataset::TxDbf table;
  table.SetFilePath(dir.Path());
  table.SetTableName("reestr.shd");
  table.Open();
  const platform::TDateTime today = platform::EncodeDate(2026, 3, 10);
  // The time of day does not matter.
  const TOverdueMarker marker(*table.DbfFile(), today + 0.75);
  std::vector<bool> marked;
  for (table.First(); !table.Eof(); table.Next())
    marked.push_back(marker(table.CurrentRecordImage()));
  table.SetFilter(OverdueCondition(today));
  table.SetFiltered(true);
  std::set<int32_t> selected;
  for (table.First(); !table.Eof(); table.Next()) selected.insert(table.PhysicalRecNo());

  ASSERT_EQ(marked.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(marked[i], cases[i].overdue) << cases[i].time << " / " << cases[i].out_time;
    EXPECT_EQ(selected.contains(static_cast<int32_t>(i + 1)), cases[i].overdue)
        << cases[i].time << " / " << cases[i].out_time;
  }
}

TEST(OverdueMarker, ATableWithoutTheDateFieldsHasNoOverdueDocuments) {
  xdbf::testing::TempDir dir;
  CreateRegisterTables(dir.Path());
  dataset::TxDbf counters;
  counters.SetFilePath(dir.Path());
  counters.SetTableName("pered.shd");
  counters.Open();
  counters.Append();
  counters.FieldByName("POL1").SetAsString("20200101");
  counters.Post();
  const TOverdueMarker marker(*counters.DbfFile(), platform::EncodeDate(2026, 3, 10));
  EXPECT_FALSE(marker(counters.CurrentRecordImage()));
}

}  // namespace
}  // namespace xdbf::app::testing
