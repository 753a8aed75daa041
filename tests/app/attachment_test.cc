// Attached files: picked with the dialog, copied into "files" when the document is saved,
// opened from there; a document names a stored file only when one was copied.
#include <filesystem>
#include <fstream>

#include "app/attachment.h"
#include "support/file_bytes.h"
#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

using xdbf::testing::ReadFileBytes;

// Each test starts from a register whose first document has NN 17, which is why the stored copies
// below are named file_17 plus the picked file's extension; BitBtn6 picks a file, BitBtn5 saves
// the document, BitBtn4 opens its attachment, and Edit13 is the file box.
class AttachmentTest : public WindowTest {
 protected:
  AttachmentTest() {
    CreateRegisterTables(dir.Path());
    AddDocument(dir.Path(), {{"FAMILY", "18"}, {"NN", "17"}});
    std::filesystem::create_directory(dir.File("docs"));
    // The bytes "letter" tell the picked file apart from anything a test puts into "files"
    // beforehand, so a comparison of contents shows which file a save copied.
    std::ofstream(dir.File("docs/Письмо.docx")) << "letter";
  }

  // The attachment's fields of the register's first document.
  TValues AttachmentOfFirst() const {
    // The fields come from Documents(), so they show what a save wrote to the register rather than
    // what the window shows; at(0) throws on an empty register instead of reading past its end.
    const TValues document = Documents().at(0);
    return {{"PASSNUM", document.at("PASSNUM")},
            {"FOTO1", document.at("FOTO1")},
            {"FOTO2", document.at("FOTO2")}};
  }
  // An attached document holds the stored name in both PASSNUM and FOTO1 and the extension, with
  // its dot, in FOTO2; ("", "") is a document with nothing attached.
  static TValues Attachment(const std::string& name, const std::string& extension) {
    return {{"PASSNUM", name}, {"FOTO1", name}, {"FOTO2", extension}};
  }
};

TEST_F(AttachmentTest, PickThenSaveCopiesTheFileUnderTheDocumentsNumber) {
  std::filesystem::create_directory(dir.File("files"));
  desktop.picked_file = dir.File("docs/Письмо.docx");
  TForm1& window = Start();
  Click(window.BitBtn6);
  EXPECT_EQ(desktop.picker_titles, std::vector<std::string>{"Открыть файл"});
  // Until a save, the box shows the full path the dialog returned, not a stored name.
  EXPECT_EQ(window.Edit13->text().toStdString(), dir.File("docs/Письмо.docx"));
  // Picking alone changes nothing in the document.
  EXPECT_EQ(AttachmentOfFirst(), Attachment("", ""));

  Click(window.BitBtn5);
  // NN 17 and the picked ".docx" give file_17.docx; the copy holds the picked file's bytes.
  EXPECT_EQ(ReadFileBytes(dir.File("files/file_17.docx")), "letter");
  EXPECT_EQ(window.Edit13->text(), "file_17.docx");
  EXPECT_EQ(AttachmentOfFirst(), Attachment("file_17.docx", ".docx"));

  // A second save copies nothing and keeps the names.
  std::ofstream(dir.File("files/file_17.docx")) << "stored";
  Click(window.BitBtn5);
  // The "stored" bytes survive, so the second save did not copy the picked file again.
  EXPECT_EQ(ReadFileBytes(dir.File("files/file_17.docx")), "stored");
  EXPECT_EQ(AttachmentOfFirst(), Attachment("file_17.docx", ".docx"));

  Click(window.BitBtn4);
  // Opening goes to the stored copy, by its path under "files", and not to the picked file in
  // "docs".
  EXPECT_EQ(desktop.opened, std::vector<std::string>{"files/file_17.docx"});
  EXPECT_TRUE(desktop.messages.empty());
}

TEST_F(AttachmentTest, AnAbandonedPickLeavesTheDocumentAsItWas) {
  AddDocument(dir.Path(), {{"FAMILY", "19"}, {"NN", "18"}});
  desktop.picked_file = dir.File("docs/Письмо.docx");
  TForm1& window = Start();
  ClickCell(0, 1);
  Click(window.BitBtn6);
  // Asked whether to save the pick, the user says no.
  desktop.save_answer = TDesktop::TAnswer::kNo;
  // Leaving the row with an unsaved pick is what asks whether to save, so the answer has to be set
  // before this click; after it the box shows the second document, which has no attachment.
  ClickCell(1, 1);
  EXPECT_EQ(window.Edit13->text(), "");
  EXPECT_EQ(AttachmentOfFirst(), Attachment("", ""));
}

// A save with an empty file box writes the other fields and leaves the attachment fields empty,
// and nothing is copied into "files".
TEST_F(AttachmentTest, SavingWithoutAFileNamesNoStoredFile) {
  std::filesystem::create_directory(dir.File("files"));
  TForm1& window = Start();
  Type(window.Edit7, "Иванов");
  Click(window.BitBtn5);
  EXPECT_EQ(Documents().at(0).at("NAME"), "Иванов");
  EXPECT_EQ(AttachmentOfFirst(), Attachment("", ""));
  EXPECT_EQ(window.Edit13->text(), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("files")));
}

// Without a "files" folder the save still succeeds but attaches nothing: the fault comes as a
// message rather than an error, and the box keeps the picked path, so the same click after the
// folder exists attaches the file.
TEST_F(AttachmentTest, AFileThatCannotBeStoredIsReportedAndTriedAgainOnTheNextSave) {
  desktop.picked_file = dir.File("docs/Письмо.docx");
  TForm1& window = Start();
  Click(window.BitBtn6);
  Click(window.BitBtn5);
  EXPECT_TRUE(desktop.errors.empty());
  EXPECT_EQ(desktop.messages, std::vector<std::string>{
                                  "Файл «" + dir.File("docs/Письмо.docx") +
                                  "» не прикреплён к документу: нет папки «" + dir.File("files/") +
                                  "» для прикреплённых файлов. Попросите администратора "
                                  "создать её и сохраните документ снова."});
  EXPECT_EQ(AttachmentOfFirst(), Attachment("", ""));
  EXPECT_EQ(window.Edit13->text().toStdString(), dir.File("docs/Письмо.docx"));

  std::filesystem::create_directory(dir.File("files"));
  Click(window.BitBtn5);
  EXPECT_EQ(AttachmentOfFirst(), Attachment("file_17.docx", ".docx"));
  EXPECT_EQ(ReadFileBytes(dir.File("files/file_17.docx")), "letter");
}

TEST_F(AttachmentTest, AMissingPickedFileKeepsTheStoredAttachment) {
  std::filesystem::create_directory(dir.File("files"));
  std::ofstream(dir.File("files/file_17.pdf")) << "stored";
  // This document already has file_17.pdf; the pick below names a file that does not exist.
  AddDocument(dir.Path(), {{"FAMILY", "20"},
                           {"NN", "17"},
                           {"PASSNUM", "file_17.pdf"},
                           {"FOTO1", "file_17.pdf"},
                           {"FOTO2", ".pdf"}});
  desktop.picked_file = dir.File("docs/нет такого.pdf");
  TForm1& window = Start();
  ClickCell(1, 1);
  Click(window.BitBtn6);
  Click(window.BitBtn5);
  ASSERT_EQ(desktop.messages.size(), 1u);
  // The message names the missing picked file; the document's three fields and the stored bytes
  // stay as they were.
  EXPECT_EQ(desktop.messages[0], "Файл «" + dir.File("docs/нет такого.pdf") +
                                     "» не прикреплён к документу: такого файла нет.");
  const TValues second = Documents().at(1);
  EXPECT_EQ(second.at("PASSNUM"), "file_17.pdf");
  EXPECT_EQ(second.at("FOTO1"), "file_17.pdf");
  EXPECT_EQ(second.at("FOTO2"), ".pdf");
  EXPECT_EQ(ReadFileBytes(dir.File("files/file_17.pdf")), "stored");
}

// With file_17.docx already taken, the copy goes to file_17-2.docx, and the document and the box
// both name that file.
TEST_F(AttachmentTest, AttachingNeverReplacesAStoredFileOfTheSameName) {
  std::filesystem::create_directory(dir.File("files"));
  // Another document's file, stored under this document's number by an older program.
  std::ofstream(dir.File("files/file_17.docx")) << "other";
  desktop.picked_file = dir.File("docs/Письмо.docx");
  TForm1& window = Start();
  Click(window.BitBtn6);
  Click(window.BitBtn5);
  EXPECT_EQ(ReadFileBytes(dir.File("files/file_17.docx")), "other");
  EXPECT_EQ(ReadFileBytes(dir.File("files/file_17-2.docx")), "letter");
  EXPECT_EQ(AttachmentOfFirst(), Attachment("file_17-2.docx", ".docx"));
  EXPECT_EQ(window.Edit13->text(), "file_17-2.docx");
}

TEST_F(AttachmentTest, EmptyingTheFileBoxLetsTheAttachmentGoButKeepsTheStoredFile) {
  std::filesystem::create_directory(dir.File("files"));
  std::ofstream(dir.File("files/file_17.pdf")) << "stored";
  // Making the tables again leaves the document added next as the first one, which the assertion
  // on the box confirms.
  CreateRegisterTables(dir.Path());
  AddDocument(dir.Path(), {{"FAMILY", "18"},
                           {"NN", "17"},
                           {"PASSNUM", "file_17.pdf"},
                           {"FOTO1", "file_17.pdf"},
                           {"FOTO2", ".pdf"}});
  TForm1& window = Start();
  ASSERT_EQ(window.Edit13->text(), "file_17.pdf");
  // Ctrl+A then Delete empties the box, which AttachmentChangeOnSave reads as kDetach when a
  // stored name exists.
  QTest::keyClick(window.Edit13, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(window.Edit13, Qt::Key_Delete);
  Click(window.BitBtn5);
  EXPECT_EQ(AttachmentOfFirst(), Attachment("", ""));
  // Detaching empties the fields but leaves the stored file on disk.
  EXPECT_EQ(ReadFileBytes(dir.File("files/file_17.pdf")), "stored");
}

TEST_F(AttachmentTest, AHostileStoredExtensionNeverReachesAPath) {
  std::filesystem::create_directory(dir.File("files"));
  // FOTO2 holds a path-like value; the copy takes its extension from the picked file, so it lands
  // at files/file_18.docx and nothing is written outside "files".
  AddDocument(dir.Path(), {{"FAMILY", "19"}, {"NN", "18"}, {"FOTO2", "/../../escaped"}});
  desktop.picked_file = dir.File("docs/Письмо.docx");
  TForm1& window = Start();
  ClickCell(1, 1);
  Click(window.BitBtn6);
  Click(window.BitBtn5);
  EXPECT_EQ(ReadFileBytes(dir.File("files/file_18.docx")), "letter");
  EXPECT_FALSE(std::filesystem::exists(dir.File("escaped")));
  EXPECT_EQ(Documents().at(1).at("PASSNUM"), "file_18.docx");
}

TEST_F(AttachmentTest, OpeningSaysWhyNothingOpens) {
  std::filesystem::create_directory(dir.File("files"));
  std::ofstream(dir.File("files/file_30.pdf")) << "stored";
  const std::string no_program =
      "Не удалось открыть файл «" + dir.File("files/file_30.pdf") +
      "»: на компьютере нет программы, которая открывает такие файлы. Откройте его вручную.";
  // A stored name of "../reestr.shd" points at a register table that does exist, yet
  // StoredAttachmentPath refuses it, so the opener is never called and the message says "not
  // found".
  const std::string outside =
      (std::filesystem::path(dir.Path()).parent_path() / "reestr.shd").string();
  struct Case {
    const char* stored_name;
    bool opener_present;
    std::vector<std::string> opened;
    std::string message;
  } cases[] = {
      {"", true, {}, "К документу не прикреплён файл."},
      // What an older program named for every saved document, with nothing stored.
      {"file_31",
       true,
       {},
       "Файл «" + dir.File("files/file_31") +
           "» не найден: он удалён или "
           "перемещён."},
      {"../reestr.shd", true, {}, "Файл «" + outside + "» не найден: он удалён или перемещён."},
      {"file_30.pdf", true, {"files/file_30.pdf"}, ""},
      {"file_30.pdf", false, {"files/file_30.pdf"}, no_program},
  };
  // Each case rebuilds the tables with one document (NN 30) and starts a fresh window; the
  // desktop's lists are cleared and the opener flag is set before Start, and form.reset() closes
  // the window so the next Start reads the next case's document.
  for (const Case& c : cases) {
    CreateRegisterTables(dir.Path());
    AddDocument(dir.Path(), {{"FAMILY", "1"}, {"NN", "30"}, {"PASSNUM", c.stored_name}});
    desktop.opened.clear();
    desktop.messages.clear();
    desktop.opener_present = c.opener_present;
    TForm1& window = Start();
    Click(window.BitBtn4);
    EXPECT_EQ(desktop.opened, c.opened) << c.stored_name;
    EXPECT_EQ(desktop.messages,
              c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message})
        << c.stored_name;
    form.reset();
  }
}

// A pick that has not been saved yet opens from the full path it was picked at, since nothing has
// been copied.
TEST_F(AttachmentTest, APickNotYetSavedOpensFromWhereItWasPicked) {
  desktop.picked_file = dir.File("docs/Письмо.docx");
  TForm1& window = Start();
  Click(window.BitBtn6);
  Click(window.BitBtn4);
  EXPECT_EQ(desktop.opened, std::vector<std::string>{dir.File("docs/Письмо.docx")});
}

// An extension is kept only when it starts with a dot and has no slash: ".pdf" gives file_7.pdf,
// while "pdf", "/../x" and "./x" give plain file_7; ".." passes and becomes part of "file_7..",
// which cannot leave the folder.
TEST(AttachmentNameTest, OnlyPlainExtensionsAreKept) {
  struct Case {
    const char* stored;
    const char* name;
  } cases[] = {{".pdf", "file_7.pdf"},      {"", "file_7"},    {"pdf", "file_7"},
               {"/../x", "file_7"},         {"./x", "file_7"}, {"..", "file_7.."},
               {".tar.gz", "file_7.tar.gz"}};
  for (const Case& c : cases) EXPECT_EQ(StoredAttachmentName("7", c.stored), c.name) << c.stored;
}

// Only a plain name maps to "files/<name>"; empty, ".", ".." and anything with a slash give
// nullopt.
TEST(AttachmentNameTest, OnlyPlainStoredNamesArePathsInTheFolder) {
  EXPECT_EQ(StoredAttachmentPath("file_7.pdf"), "files/file_7.pdf");
  for (const char* name : {"", ".", "..", "../x", "a/b", "/etc/passwd"})
    EXPECT_EQ(StoredAttachmentPath(name), std::nullopt) << name;
}

// Equal values keep what is stored, including when both are empty; an empty box with a stored name
// detaches; any other shown path that differs from the stored name attaches.
TEST(AttachmentNameTest, TheFileBoxDecidesWhatASaveDoes) {
  struct Case {
    const char* shown;
    const char* stored;
    TAttachmentChange change;
  } cases[] = {{"file_7.pdf", "file_7.pdf", TAttachmentChange::kKeep},
               {"", "", TAttachmentChange::kKeep},
               {"", "file_7.pdf", TAttachmentChange::kDetach},
               {"/home/u/a.pdf", "file_7.pdf", TAttachmentChange::kAttach},
               {"/home/u/a.pdf", "", TAttachmentChange::kAttach}};
  for (const Case& c : cases)
    EXPECT_EQ(AttachmentChangeOnSave(c.shown, c.stored), c.change) << c.shown << " " << c.stored;
}

}  // namespace
}  // namespace xdbf::app::testing
