// The register's folder: named on the command line, remembered for the next start, and, when
// it holds no register or cannot be written, the Russian question that lets the user choose
// another folder or create an empty register there. The question's box and the folder dialog
// are the real ones, answered by clicks and typing.
#include <filesystem>
#include <set>
#include <sstream>

#include "app/data_folder.h"
#include "program_start_fixture.h"

namespace xdbf::app::testing {
namespace {

namespace fs = std::filesystem;

using DataFolderTest = ProgramStartTest;

// The first start gets the folder as its only argument and must open that register without asking
// anything and store the folder in the settings; the second start passes no argument after the
// working directory is moved back, so finding the register again proves the folder came from the
// settings and not from the current path.
TEST_F(DataFolderTest, TheFolderNamedOnTheCommandLineIsUsedAndRememberedForTheNextStart) {
  const std::string office = Folder("office");
  CreateRegisterTables(office);
  AddDocument(office, {{"FAMILY", "7"}, {"NAME", "Иванов"}});
  StartProgram({office});
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Edit7->text(), "Иванов");
  EXPECT_EQ(form->Label1->text(), "Документов - 1");
  EXPECT_EQ(fs::current_path(), fs::path(office));  // reports and files go there
  EXPECT_TRUE(answers.texts.empty());
  // The window is destroyed before the second StartProgram, so the checks after it read a window
  // built by that start.
  form.reset();

  // The next start without a folder opens the same register.
  fs::current_path(dir.Path());
  StartProgram({});
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Edit7->text(), "Иванов");
  EXPECT_EQ(fs::current_path(), fs::path(office));
}

// program_folder is used only when there is neither an argument nor a stored setting; the last
// check shows that this fallback is also written to the settings.
TEST_F(DataFolderTest, WithoutAFolderOrARememberedOneTheProgramsFolderIsUsed) {
  fs::create_directories(program_folder);
  CreateRegisterTables(program_folder);
  AddDocument(program_folder, {{"NAME", "Петров"}});
  StartProgram({});
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Edit7->text(), "Петров");
  EXPECT_EQ(settings.value(kFolderSetting).toString().toStdString(), program_folder);
}

TEST_F(DataFolderTest, AFolderWithoutARegisterAsksAndCreateMakesAWorkingOne) {
  const std::string empty = Folder("новая папка");
  // Answers are queued before the start and used in order as questions appear; here the one
  // question at start is answered with the create button, and answers.texts records each
  // question's text.
  answers.Then(ClickButton(kCreateRegisterCaption));
  StartProgram({empty});
  ASSERT_EQ(answers.texts.size(), 1u);
  EXPECT_EQ(answers.texts[0], "В папке «" + empty +
                                  "» нет реестра документов. Выберите папку с реестром или "
                                  "создайте в этой папке новый пустой реестр.");
  ASSERT_NE(form, nullptr);
  // Choosing create must make all four tables and the files subfolder, since the checks below
  // expect every one of them.
  for (const char* table : {"reestr.shd", "lastn.shd", "pered.shd", "lastnum.shd"})
    EXPECT_TRUE(fs::is_regular_file(fs::path(empty) / table)) << table;
  EXPECT_TRUE(fs::is_directory(fs::path(empty) / "files"));
  EXPECT_TRUE(desktop.errors.empty());

  // The new register takes documents.
  Click(form->BitBtn2);
  Type(form->Edit7, "ООО Берёза");
  Click(form->BitBtn5);
  const std::vector<TValues> documents = ReadTable(empty, "reestr.shd");
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(documents[0].at("NAME"), "ООО Берёза");
  EXPECT_EQ(settings.value(kFolderSetting).toString().toStdString(), empty);
}

TEST_F(DataFolderTest, ChoosingAnotherFolderOpensTheRegisterThere) {
  const std::string office = Folder("office");
  CreateRegisterTables(office);
  AddDocument(office, {{"NAME", "Сидоров"}});
  // Two queued answers: the choose-folder button, and then the folder dialog picking office.
  answers.Then(ClickButton(kChooseFolderCaption));
  answers.Then(ChooseInDialog(office));
  StartProgram({Folder("empty")});
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Edit7->text(), "Сидоров");
  EXPECT_EQ(settings.value(kFolderSetting).toString().toStdString(), office);
  // Choosing another folder must leave the empty folder as it was, with no register tables created
  // in it.
  EXPECT_FALSE(fs::exists(fs::path(dir.File("empty")) / "reestr.shd"));
}

// The write check comes before any register check; comparing the buttons as a set ignores their
// order, and Quit must leave no form and no stored folder.
TEST_F(DataFolderTest, AFolderThatCannotBeWrittenOffersNoRegisterThereAndQuitEndsTheProgram) {
  // Not even the superuser writes into /proc.
  answers.Then(ClickButton(kQuitCaption));
  StartProgram({"/proc"});
  EXPECT_EQ(form, nullptr);
  ASSERT_EQ(answers.texts.size(), 1u);
  EXPECT_EQ(answers.texts[0],
            "В папку «/proc» нельзя записывать: реестр, отчёты и файлы документов там не "
            "сохранить. Выберите другую папку.");
  EXPECT_EQ(std::set<std::string>(answers.buttons[0].begin(), answers.buttons[0].end()),
            (std::set<std::string>{kChooseFolderCaption, kQuitCaption}));
  EXPECT_FALSE(settings.contains(kFolderSetting));
}

TEST_F(DataFolderTest, AnIncompleteRegisterIsNotFilledUpWithFreshCounters) {
  const std::string office = Folder("office");
  // The second argument leaves lastnum.shd out, as the last check confirms, so the register is
  // incomplete rather than missing.
  CreateRegisterTables(office, "lastnum.shd");
  answers.Then(ClickButton(kQuitCaption));
  StartProgram({office});
  EXPECT_EQ(form, nullptr);
  ASSERT_EQ(answers.texts.size(), 1u);
  // The question names the missing file and offers only choose and quit; creating a fresh counter
  // could reuse numbers already given out, so the file must still be absent afterwards.
  EXPECT_NE(answers.texts[0].find("нет файлов lastnum.shd"), std::string::npos) << answers.texts[0];
  EXPECT_EQ(std::set<std::string>(answers.buttons[0].begin(), answers.buttons[0].end()),
            (std::set<std::string>{kChooseFolderCaption, kQuitCaption}));
  EXPECT_FALSE(fs::exists(fs::path(office) / "lastnum.shd"));
}

TEST_F(DataFolderTest, ARememberedFolderThatIsGoneIsReported) {
  // The stored folder points to a path that was never created.
  settings.setValue(kFolderSetting, QString::fromStdString(dir.File("gone")));
  answers.Then(ClickButton(kQuitCaption));
  StartProgram({});
  EXPECT_EQ(form, nullptr);
  ASSERT_EQ(answers.texts.size(), 1u);
  EXPECT_EQ(answers.texts[0], "Папка реестра «" + dir.File("gone") +
                                  "» не найдена. Выберите папку с реестром документов.");
}

// CreateTablesCommand returns 0 on success and prints one "Created <path>" line for each item it
// makes, here lastn.shd, pered.shd and then the files folder; a second run finds nothing to make
// and prints nothing.
TEST(CreateTablesTest, MakesOnlyWhatIsMissingAndNeverTouchesATable) {
  xdbf::testing::TempDir dir;
  // pered.shd is never created and lastn.shd is removed later, so the command must handle both a
  // table that was never there and one that was deleted.
  CreateRegisterTables(dir.Path(), "pered.shd");
  fs::remove(dir.File("lastn.shd"));
  AddDocument(dir.Path(), {{"NAME", "Иванов"}});
  // The size is taken first so the checks below can show that reestr.shd was not rewritten.
  const auto before = fs::file_size(dir.File("reestr.shd"));
  std::ostringstream out, err;
  ASSERT_EQ(CreateTablesCommand(dir.Path(), "/nowhere", out, err), 0) << err.str();
  EXPECT_EQ(out.str(), "Created " + dir.File("lastn.shd") + "\nCreated " + dir.File("pered.shd") +
                           "\nCreated " + dir.File("files") + "\n");
  EXPECT_EQ(fs::file_size(dir.File("reestr.shd")), before);
  EXPECT_EQ(ReadTable(dir.Path(), "reestr.shd").at(0).at("NAME"), "Иванов");
  EXPECT_TRUE(ReadTable(dir.Path(), "pered.shd").empty());

  std::ostringstream again;
  ASSERT_EQ(CreateTablesCommand(dir.Path(), "/nowhere", again, err), 0);
  EXPECT_EQ(again.str(), "");
}

// With NN values 3, 7 (deleted) and 5, the highest is 7, so both recreated counters must hold PN
// 8; the deleted record still counts.
TEST(CreateTablesTest, CountersMadeBesideNumberedDocumentsStartPastTheirNumbers) {
  xdbf::testing::TempDir dir;
  CreateRegisterTables(dir.Path());
  AddDocument(dir.Path(), {{"NN", "3"}});
  AddDocument(dir.Path(), {{"NN", "7"}}, /*deleted=*/true);  // its file_7 may still be stored
  AddDocument(dir.Path(), {{"NN", "5"}});
  fs::remove(dir.File("lastnum.shd"));
  fs::remove(dir.File("lastn.shd"));
  std::ostringstream out, err;
  ASSERT_EQ(CreateTablesCommand(dir.Path(), "/nowhere", out, err), 0) << err.str();
  for (const char* counter : {"lastnum.shd", "lastn.shd"}) {
    const std::vector<TValues> records = ReadTable(dir.Path(), counter);
    ASSERT_EQ(records.size(), 1u) << counter;
    EXPECT_EQ(records[0].at("PN"), "8") << counter;
  }
}

// Neither a nor b exists yet; the prefix check with rfind(..., 0) expects the folder to be created
// first and reestr.shd next, and the finished folder must inspect as kReady.
TEST(CreateTablesTest, ANewFolderIsMadeForTheRegister) {
  xdbf::testing::TempDir dir;
  const std::string folder = dir.File("a/b");
  std::ostringstream out, err;
  ASSERT_EQ(CreateTablesCommand(folder, "/nowhere", out, err), 0) << err.str();
  EXPECT_EQ(out.str().rfind("Created " + folder + "\nCreated " + folder + "/reestr.shd\n", 0), 0u)
      << out.str();
  EXPECT_EQ(InspectRegisterFolder(folder).state, TFolderState::kReady);
}

TEST(CreateTablesTest, AFolderThatCannotBeWrittenFailsWithTheReason) {
  std::ostringstream out, err;
  // The exit code is 1, and err begins with the program name and the path that failed, followed by
  // the reason.
  EXPECT_EQ(CreateTablesCommand("/proc", "/nowhere", out, err), 1);
  EXPECT_EQ(err.str().rfind("reestr: Cannot create \"/proc/reestr.shd\": ", 0), 0u) << err.str();
}

TEST(CommandLineTest, ArgumentsAreReadAsTheProgramDocumentsThem) {
  using A = TCommandLine::TAction;
  struct Case {
    std::vector<std::string> arguments;
    A action;
    std::optional<std::string> folder;
  };
  // "--" ends the options, so "-odd name" is read as a folder; two folders or an unknown option is
  // a usage error with no folder.
  const Case cases[] = {
      {{}, A::kOpen, std::nullopt},
      {{"/data/reestr"}, A::kOpen, "/data/reestr"},
      {{"--create-tables"}, A::kCreateTables, std::nullopt},
      {{"--create-tables", "dir"}, A::kCreateTables, "dir"},
      {{"--", "-odd name"}, A::kOpen, "-odd name"},
      {{"--help"}, A::kHelp, std::nullopt},
      {{"--frobnicate"}, A::kUsageError, std::nullopt},
      {{"one", "two"}, A::kUsageError, std::nullopt},
  };
  for (const Case& c : cases) {
    const TCommandLine line = ParseCommandLine(c.arguments);
    // Printing the arguments shows which case failed.
    EXPECT_EQ(line.action, c.action) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(line.folder, c.folder) << ::testing::PrintToString(c.arguments);
  }
}

}  // namespace
}  // namespace xdbf::app::testing
