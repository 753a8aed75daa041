// Sorting by a column's tag, and the first index maintenance.
#include "app/register_window.h"

#include "app/busy_command.h"
#include "app/index_build_progress.h"
#include "app/register_tags.h"
#include "platform/path.h"

namespace xdbf::app {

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
  TIndexBuildProgress progress([this]() -> QProgressDialog& { return IndexProgressDialog(); },
                               GridModel);
  QProgressDialog& window = progress.Window();
  window.setRange(0, kTagBuildSteps * static_cast<int>(missing.size()));
  window.setValue(0);
  for (size_t i = 0; i < missing.size(); ++i) {
    const TRegisterTag& tag = *missing[i];
    window.setLabelText(QString("Создание индекса %1").arg(tag.name));
    const int base = kTagBuildSteps * static_cast<int>(i);
    xDbf1.AddTag(tag.name, tag.expression, tag.options,
                 [&](int64_t done, int64_t total) { progress.ShowBuilt(base, done, total); });
    progress.Show(base + kTagBuildSteps);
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

}  // namespace xdbf::app
