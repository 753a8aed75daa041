// A damaged register at start: the program says which file is wrong and how, in Russian, writes
// nothing into it, and repairs what it can only when the user clicks "Исправить", keeping a
// copy of every file it changes.
#include <filesystem>
#include <set>
#include <string>

#include "app/register_tags.h"
#include "dbf/dbf_file.h"
#include "index/index_check.h"
#include "program_start_fixture.h"
#include "support/file_bytes.h"

namespace xdbf::app::testing {
namespace {

using xdbf::testing::GetLE;
using xdbf::testing::PutLE;
using xdbf::testing::ReadFileBytes;
using xdbf::testing::WriteFileBytes;

using DamagedRegisterTest = ProgramStartTest;

// A register of numbered documents; with the register's tags when asked.
void MakeRegister(const std::string& folder, int documents, bool with_tags) {
  // Each document gets FAMILY "Номер i" and NN i.
  CreateRegisterTables(folder);
  for (int i = 1; i <= documents; ++i)
    AddDocument(folder, {{"FAMILY", "Номер " + std::to_string(i)},
                         {"FOTO4", "входящий"},
                         {"NN", std::to_string(i)}});
  if (!with_tags) return;
  // The tags are added after the documents, through an exclusive open, so the index covers every
  // record written above.
  dataset::TxDbf table;
  table.SetFilePath(folder);
  table.SetTableName("reestr.shd");
  table.SetExclusive(true);
  table.Open();
  for (const TRegisterTag& tag : RegisterTags())
    table.AddTag(tag.name, tag.expression, tag.options);
}

// A set, so the test does not depend on the order of the buttons.
std::set<std::string> Captions(const std::vector<std::string>& buttons) {
  return {buttons.begin(), buttons.end()};
}

// These are the dBase header words, little-endian: the header length at bytes 8 to 9, the record
// length at 10 to 11, and the record count at 4 to 7.
size_t HeaderLength(const std::string& table) {
  return GetLE(table, 8, 2);
}
size_t RecordLength(const std::string& table) {
  return GetLE(table, 10, 2);
}

// The documents table cut short inside its 29th record: the header still counts 30 and the
// tags still hold all 30.
class CutRegisterTest : public DamagedRegisterTest {
 protected:
  void SetUp() override {
    office = Folder("office");
    MakeRegister(office, 30, /*with_tags=*/true);
    table = office + "/reestr.shd";
    index = office + "/reestr.mdx";
    damaged = ReadFileBytes(table);
    // Cut to the header plus 28 records plus 100 bytes, that is 100 bytes into the 29th record,
    // while the header still counts 30.
    damaged.resize(HeaderLength(damaged) + 28 * RecordLength(damaged) + 100);
    WriteFileBytes(table, damaged);
    // Both files are read after the cut, so later comparisons show whether the start wrote
    // anything.
    damaged_index = ReadFileBytes(index);
  }

  std::string office, table, index, damaged, damaged_index;
};

TEST_F(CutRegisterTest, IsDescribedAndNothingIsWrittenWhenTheUserQuits) {
  answers.Then(ClickButton(kQuitCaption));
  StartProgram({office});
  EXPECT_EQ(form, nullptr);
  ASSERT_EQ(answers.texts.size(), 1u);
  const std::string& text = answers.texts[0];
  // rfind(..., 0) == 0 checks that the text starts with the description: 28 whole records, 100
  // extra bytes, a count of 30 against 28, and every tag out of step.
  EXPECT_EQ(
      text.rfind("Реестр документов в папке «" + office +
                     "» повреждён:\n\n«reestr.shd»: "
                     "файл обрывается на середине записи: после 28 целых записей лишние 100 "
                     "байт; в заголовке указано записей: 30, а в файле их 28; индексы в файле "
                     "«reestr.mdx» не совпадают с записями (повреждено 12 из 12).",
                 0),
      0u)
      << text;
  EXPECT_NE(text.find("Программа ничего не записала в эти файлы. Восстановите реестр из резервной "
                      "копии или нажмите «Исправить»"),
            std::string::npos)
      << text;
  EXPECT_EQ(Captions(answers.buttons[0]),
            (std::set<std::string>{kRepairCaption, kChooseFolderCaption, kQuitCaption}));
  EXPECT_EQ(ReadFileBytes(table), damaged);
  EXPECT_EQ(ReadFileBytes(index), damaged_index);
  // Quitting leaves no backup copy and saves no folder setting.
  EXPECT_FALSE(std::filesystem::exists(table + ".bak"));
  EXPECT_FALSE(settings.contains(kFolderSetting));
  EXPECT_TRUE(desktop.errors.empty());
}

TEST_F(CutRegisterTest, RepairKeepsCopiesAndTheRegisterTakesNewDocumentsAfterIt) {
  // A copy from an earlier repair is never replaced.
  WriteFileBytes(table + ".bak", "an earlier copy");
  // An earlier ".bak" already exists, so the repair's copy of the table goes to ".bak2"; the index
  // had none, so its copy is ".bak".
  answers.Then(ClickButton(kRepairCaption));
  StartProgram({office});
  ASSERT_NE(form, nullptr);
  ASSERT_EQ(desktop.messages.size(), 1u);
  EXPECT_EQ(desktop.messages[0],
            "Реестр исправлен. Файлы до исправления сохранены рядом с ними: «reestr.shd.bak2», "
            "«reestr.mdx.bak».");
  EXPECT_EQ(ReadFileBytes(table + ".bak"), "an earlier copy");
  EXPECT_EQ(ReadFileBytes(table + ".bak2"), damaged);
  EXPECT_EQ(ReadFileBytes(index + ".bak"), damaged_index);

  const size_t records_end = HeaderLength(damaged) + 28 * RecordLength(damaged);
  const std::string mended = ReadFileBytes(table);
  // The trailing 100 bytes are gone; one byte is left past the 28 records, and the count says 28.
  ASSERT_EQ(mended.size(), records_end + 1);
  EXPECT_EQ(GetLE(mended, 4, 4), 28u);
  // Bytes 32 onward, the field descriptors and the 28 records, are unchanged; the first 32 bytes
  // hold the count and the other header words the repair may rewrite.
  EXPECT_EQ(mended.substr(32, records_end - 32), damaged.substr(32, records_end - 32));
  EXPECT_EQ(form->GridModel->rowCount(), 28);
  EXPECT_TRUE(index::CheckIndexFile(*form->xDbf1.DbfFile(), index).ok());

  Click(form->BitBtn2);
  Type(form->Edit7, "ООО Ромашка");
  Click(form->BitBtn5);
  EXPECT_TRUE(desktop.errors.empty()) << desktop.errors[0];
  const std::string after = ReadFileBytes(table);
  // A new document after the repair makes 29 and grows the file by exactly one record, and the
  // rebuilt index still matches.
  EXPECT_EQ(GetLE(after, 4, 4), 29u);
  EXPECT_EQ(after.size(), records_end + RecordLength(damaged) + 1);
  EXPECT_EQ(ReadTable(office, "reestr.shd").back().at("NAME"), "ООО Ромашка");
  EXPECT_TRUE(index::CheckIndexFile(*form->xDbf1.DbfFile(), index).ok());
}

// Damaged header words of the documents table: described, and the file left as it was.
TEST_F(DamagedRegisterTest, DamagedHeaderWordsAreDescribedAndLeftAsTheyWere) {
  struct Case {
    const char* name;
    size_t at;
    int width;
    uint32_t value;  // written at `at`; kRecordLengthPlusOne puts the record length + 1
    const char* said;
    bool can_repair;
  };
  // Only a marker: for the record-length case, the value actually written is chosen by the offset
  // check below.
  constexpr uint32_t kRecordLengthPlusOne = 0;
  const Case cases[] = {
      {"count", 4, 4, 0xFFFFFFFF, "в заголовке указано записей: 4294967295, а в файле их 3", true},
      {"header_length", 8, 2, 0,
       "заголовок файла повреждён: размеры в нём не совпадают с описанием полей", false},
      {"record_length", 10, 2, kRecordLengthPlusOne,
       "заголовок файла повреждён: размеры в нём не совпадают с описанием полей", false},
  };
  for (const Case& c : cases) {
    const std::string folder = Folder(c.name);
    MakeRegister(folder, 3, /*with_tags=*/false);
    std::string bytes = ReadFileBytes(folder + "/reestr.shd");
    // Offset 10 gets the real record length plus one; the others get the case's value.
    PutLE(bytes, c.at, c.at == 10 ? RecordLength(bytes) + 1 : c.value, c.width);
    WriteFileBytes(folder + "/reestr.shd", bytes);
    // Questions pile up across cases, so this case's question is the one at index `asked`.
    const size_t asked = answers.texts.size();
    answers.Then(ClickButton(kQuitCaption));
    StartProgram({folder});
    EXPECT_EQ(form, nullptr) << c.name;
    ASSERT_EQ(answers.texts.size(), asked + 1) << c.name;
    EXPECT_NE(answers.texts[asked].find("«reestr.shd»: " + std::string(c.said) + "."),
              std::string::npos)
        << answers.texts[asked];
    // A wrong count can be repaired; header or record lengths that contradict the field
    // descriptors cannot, so "Исправить" is not offered.
    EXPECT_EQ(Captions(answers.buttons[asked]).count(kRepairCaption), c.can_repair ? 1u : 0u)
        << c.name;
    EXPECT_EQ(ReadFileBytes(folder + "/reestr.shd"), bytes) << c.name;
  }
  EXPECT_TRUE(desktop.errors.empty());
}

// 0xFFFFFFFF plus one would wrap to 0 in 32 bits; the repair sets the count back to the 3 real
// records, so the next save writes 4.
TEST_F(DamagedRegisterTest, ACountAtItsLargestIsRepairedAndDoesNotWrapWithTheNextDocument) {
  const std::string office = Folder("office");
  MakeRegister(office, 3, /*with_tags=*/false);
  const std::string table = office + "/reestr.shd";
  std::string bytes = ReadFileBytes(table);
  PutLE(bytes, 4, 0xFFFFFFFF, 4);
  WriteFileBytes(table, bytes);
  answers.Then(ClickButton(kRepairCaption));
  StartProgram({office});
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(GetLE(ReadFileBytes(table), 4, 4), 3u);
  Click(form->BitBtn2);
  Click(form->BitBtn5);
  EXPECT_EQ(GetLE(ReadFileBytes(table), 4, 4), 4u);
  EXPECT_EQ(ReadTable(office, "reestr.shd").size(), 4u);
}

// Another program holds a table for itself, as a read-only file would keep the program from
// writing it: no window of placeholders, only the question.
TEST_F(DamagedRegisterTest, ATableThatCannotBeWrittenOpensNoWindow) {
  const std::string office = Folder("office");
  MakeRegister(office, 1, /*with_tags=*/false);
  // The holder keeps lastn.shd open exclusively until the end of the test, so the program cannot
  // open it for writing during its start.
  dbf::TDbfFile holder;
  holder.SetFileName(office + "/lastn.shd");
  holder.SetMode(dbf::TPagedFileMode::ExclusiveOpen);
  holder.Open();
  answers.Then(ClickButton(kQuitCaption));
  StartProgram({office});
  EXPECT_EQ(form, nullptr);
  ASSERT_EQ(answers.texts.size(), 1u);
  EXPECT_EQ(answers.texts[0].rfind("Реестр документов в папке «" + office + "» нельзя открыть:", 0),
            0u)
      << answers.texts[0];
  EXPECT_NE(answers.texts[0].find("«lastn.shd»: файл нельзя открыть для записи: он только для "
                                  "чтения или занят другой программой."),
            std::string::npos)
      << answers.texts[0];
  // Without a write, no repair is offered; only choosing another folder or quitting.
  EXPECT_EQ(Captions(answers.buttons[0]),
            (std::set<std::string>{kChooseFolderCaption, kQuitCaption}));
  EXPECT_TRUE(desktop.errors.empty());
}

// A register without faults opens straight away, without any question.
TEST_F(DamagedRegisterTest, ASoundRegisterAsksNothing) {
  const std::string office = Folder("office");
  MakeRegister(office, 2, /*with_tags=*/true);
  StartProgram({office});
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(answers.texts.empty());
  EXPECT_EQ(form->GridModel->rowCount(), 2);
}

}  // namespace
}  // namespace xdbf::app::testing
