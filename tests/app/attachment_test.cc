// Attached files: picked with the dialog, copied into "files" on save, opened from there.
#include <filesystem>
#include <fstream>

#include "app/attachment.h"
#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

class AttachmentTest : public WindowTest {
 protected:
  AttachmentTest() {
    CreateRegisterTables(dir.Path());
    AddDocument(dir.Path(), {{"FAMILY", "18"}, {"NN", "17"}});
    std::filesystem::create_directory(dir.File("docs"));
    std::ofstream(dir.File("docs/Письмо.docx")) << "letter";
  }
};

TEST_F(AttachmentTest, PickThenSaveCopiesTheFileUnderTheDocumentsNumber) {
  std::filesystem::create_directory(dir.File("files"));
  desktop.picked_file = dir.File("docs/Письмо.docx");
  TForm1& window = Start();
  Click(window.BitBtn6);
  EXPECT_EQ(desktop.picker_titles, std::vector<std::string>{"Открыть файл"});
  EXPECT_EQ(window.Edit13->text().toStdString(), dir.File("docs/Письмо.docx"));
  EXPECT_EQ(Documents().at(0).at("FOTO2"), ".docx");

  Click(window.BitBtn5);
  EXPECT_TRUE(std::filesystem::exists(dir.File("files/file_17.docx")));
  EXPECT_EQ(window.Edit13->text(), "file_17.docx");
  TValues saved = Documents().at(0);
  EXPECT_EQ(saved.at("PASSNUM"), "file_17.docx");
  EXPECT_EQ(saved.at("FOTO1"), "file_17.docx");

  // A second save copies nothing and keeps the names.
  std::ofstream(dir.File("files/file_17.docx")) << "stored";
  Click(window.BitBtn5);
  std::ifstream stored(dir.File("files/file_17.docx"));
  std::string content;
  stored >> content;
  EXPECT_EQ(content, "stored");
  EXPECT_EQ(Documents().at(0).at("PASSNUM"), "file_17.docx");

  Click(window.BitBtn4);
  EXPECT_EQ(desktop.opened, std::vector<std::string>{"files/file_17.docx"});
}

TEST_F(AttachmentTest, SaveWithoutAttachmentNamesTheBareNumber) {
  TForm1& window = Start();
  Click(window.BitBtn5);
  EXPECT_EQ(Documents().at(0).at("PASSNUM"), "file_17");
  EXPECT_EQ(window.Edit13->text(), "file_17");
}

TEST_F(AttachmentTest, WithoutTheFolderTheSaveStillNamesTheAttachment) {
  desktop.picked_file = dir.File("docs/Письмо.docx");
  TForm1& window = Start();
  Click(window.BitBtn6);
  Click(window.BitBtn5);
  EXPECT_TRUE(desktop.errors.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.File("files")));
  EXPECT_EQ(Documents().at(0).at("PASSNUM"), "file_17.docx");
}

TEST_F(AttachmentTest, AStoredExtensionWithAPathNeverLeavesTheFolder) {
  std::filesystem::create_directory(dir.File("files"));
  AddDocument(dir.Path(), {{"FAMILY", "19"}, {"NN", "18"}, {"FOTO2", "/../../escaped"}});
  TForm1& window = Start();
  window.xDbf1.Last();
  window.ShowCurrentDocument();
  window.Edit13->setText(QString::fromStdString(dir.File("docs/Письмо.docx")));
  Click(window.BitBtn5);
  EXPECT_TRUE(std::filesystem::exists(dir.File("files/file_18")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("escaped")));
  EXPECT_EQ(Documents().at(1).at("PASSNUM"), "file_18");
}

TEST_F(AttachmentTest, MovingToAnotherRowDropsThePickButKeepsTheExtension) {
  AddDocument(dir.Path(), {{"FAMILY", "19"}, {"NN", "18"}});
  desktop.picked_file = dir.File("docs/Письмо.docx");
  TForm1& window = Start();
  window.xDbf1.First();
  Click(window.BitBtn6);
  window.DBGrid1->setFocus();
  QTest::keyClick(window.DBGrid1, Qt::Key_Down);
  Settle();
  EXPECT_EQ(window.Edit13->text(), "");
  EXPECT_EQ(Documents().at(0).at("FOTO2"), ".docx");
}

TEST_F(AttachmentTest, OpenWithAnEmptyFieldOpensTheFolder) {
  TForm1& window = Start();
  Click(window.BitBtn4);
  EXPECT_EQ(desktop.opened, std::vector<std::string>{"files/"});
}

TEST(AttachmentNameTest, OnlyPlainExtensionsAreKept) {
  struct Case {
    const char* stored;
    const char* name;
  } cases[] = {{".pdf", "file_7.pdf"},      {"", "file_7"},    {"pdf", "file_7"},
               {"/../x", "file_7"},         {"./x", "file_7"}, {"..", "file_7.."},
               {".tar.gz", "file_7.tar.gz"}};
  for (const Case& c : cases) EXPECT_EQ(StoredAttachmentName("7", c.stored), c.name) << c.stored;
}

}  // namespace
}  // namespace xdbf::app::testing
