// The messages a user meets: the engine's and the framework's failures read in Russian and say
// what to do, the original message goes along as the detail, and the program's message boxes
// carry its Russian title, with "Нет" as the answer Enter gives to the delete question.
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <regex>

#include "app/title_room.h"
#include "app/user_messages.h"
#include "dataset/table_dataset.h"
#include "db/db_errors.h"
#include "dbf/dbf_errors.h"
#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

const std::string kLocked =
    "Этот документ сейчас изменяет другой пользователь. Подождите, пока он закончит, и "
    "повторите действие.";
const std::string kEmpty =
    "В списке нет документов, действие не к чему применить. Создайте документ или измените "
    "условия поиска.";

// The text without the values it quotes («...») and the memo file's extension: what the user
// reads in the program's words.
std::string WithoutQuotedValues(const std::string& text) {
  return std::regex_replace(text, std::regex("«[^»]*»|\\(\\.dbt\\)"), "«»");
}

TEST(UserMessageTest, EngineMessagesReadInRussianAlone) {
  const std::string folder = std::filesystem::current_path().string();
  struct TCase {
    std::string message;
    std::vector<std::string> shown;  // parts the Russian text must hold
  };
  const TCase cases[] = {
      {std::string(dbf::kMsgRecordLocked), {kLocked}},
      {"xDbf1: " + std::string(db::kMsgDataSetEmpty), {kEmpty}},
      {std::string(dbf::kMsgWriteError), {"диск переполнен", "Освободите место на диске"}},
      {std::string(dbf::kMsgWriteIndexError), {"индекс реестра", "Освободите место на диске"}},
      {platform::Format(dbf::kMsgKeyViolation, {"FAMILY", 7, "42"}),
       {"уже есть в реестре", "поле «Номер»", "запись 7", "«42»", "сохраните документ снова"}},
      {"xDbf1: " + std::string(db::kMsgDataSetReadOnly),
       {"только для чтения", "права на запись в папку реестра «" + folder + "»"}},
      {platform::Format(dbf::kMsgFileNotFound, {"/data/reestr.shd"}),
       {"Не найден файл таблицы «/data/reestr.shd»", "в папке реестра «" + folder + "»"}},
      {"xDbf3: " + std::string(db::kMsgDataSetClosed), {"в папке реестра «" + folder + "»"}},
      {"Cannot open file \"/data/reestr.shd\". Permission denied",
       {"Нет прав на изменение файла «/data/reestr.shd»", "в папку реестра «" + folder + "»"}},
      {"Cannot open file \"/data/reestr.mdx\". The file is being used by another process.",
       {"Файл «/data/reestr.mdx» занят", "Закройте её"}},
      {"Cannot open file \"/data/reestr.shd\". Input/output error",
       {"Не удалось открыть файл «/data/reestr.shd» (ошибка чтения или записи диска)"}},
      {"Cannot open file \"/data/reestr.shd\". Some reason nobody expected",
       {"Не удалось открыть файл «/data/reestr.shd». Проверьте"}},
      {"Cannot create \"/data/lastn.shd\": No space left on device",
       {"Не удалось создать «/data/lastn.shd» (на диске нет места)"}},
      {"File access denied", {"в папку реестра «" + folder + "»"}},
      {std::string(dbf::kMsgInvalidDbfFile), {"Файл таблицы повреждён", "резервной"}},
      {platform::Format(dataset::kMsgMemoFileMissing, {"KUDA"}), {"текст поля «Текст сообщения»"}},
      {"xDbf1: " + platform::Format(db::kMsgFieldRange, {"99999999999", "NN"}),
       {"Значение 99999999999 не подходит для поля «NN»"}},
      {"xDbf1: " + platform::Format(db::kMsgFieldRequired, {"NAME"}), {"поле «Контрагент»"}},
      {platform::Format(dbf::kMsgIndexResultTooLong, {"SERPAS", 200}),
       {"Индекс «Резолюция»", "(200)"}},
      {"'Q' is not a valid date", {"«Q» — не дата", "дд.мм.гггг"}},
      {"I/O error 28", {"код 28", "Освободите место"}},
      {std::string(dbf::kMsgNeedExclusiveAccess), {"Закройте программу на других компьютерах"}},
  };
  for (const TCase& each : cases) {
    SCOPED_TRACE(each.message);
    const TUserMessage shown = UserMessage(each.message);
    // The Russian text says all: no English goes along behind it.
    EXPECT_EQ(shown.detail, "");
    for (const std::string& part : each.shown)
      EXPECT_NE(shown.text.find(part), std::string::npos) << shown.text;
    EXPECT_FALSE(std::regex_search(WithoutQuotedValues(shown.text), std::regex("[A-Za-z%]")))
        << shown.text;
  }
}

TEST(UserMessageTest, AnUnknownMessageGoesAlongAsTheDetailForTheAdministrator) {
  const TUserMessage shown = UserMessage("Something nobody expected");
  EXPECT_NE(shown.text.find("Действие не выполнено"), std::string::npos) << shown.text;
  EXPECT_NE(shown.text.find("подробностей"), std::string::npos) << shown.text;
  EXPECT_EQ(shown.detail, "Something nobody expected");
}

TEST(UserMessageTest, MatchMessageReadsThePlaceholders) {
  using Values = std::optional<std::vector<std::string>>;
  EXPECT_EQ(MatchMessage("Record locked.", "Record locked."), Values(std::vector<std::string>{}));
  EXPECT_EQ(MatchMessage("Record locked.", "Record locked. "), std::nullopt);
  EXPECT_EQ(MatchMessage("Field '%s' not found", "Field 'NAME' not found"), Values({"NAME"}));
  EXPECT_EQ(MatchMessage(dbf::kMsgKeyViolation,
                         platform::Format(dbf::kMsgKeyViolation, {"NAME", 3, "O'Brien'."})),
            Values({"NAME", "3", "O'Brien'."}));
  EXPECT_EQ(MatchMessage("%s is not a valid value for field '%s'", "x is not valid"), std::nullopt);
  EXPECT_EQ(MatchMessage("100%% of %s", "100% of all"), Values({"all"}));
  EXPECT_EQ(MatchMessage("a%sb%sc", "abc"), Values({"", ""}));
  EXPECT_EQ(MatchMessage("a%sbc", "abc"), Values({""}));
  EXPECT_EQ(MatchMessage("ab%sbc", "abc"), std::nullopt);
}

class MessagesTest : public WindowTest {
 protected:
  MessagesTest() { CreateRegisterTables(dir.Path()); }
};

// The register answers before the dataset could: no document is shown, so none is deleted.
TEST_F(MessagesTest, DeletingInAnEmptyRegisterSaysNoDocumentIsSelected) {
  TForm1& window = Start();
  desktop.answer_yes = true;
  Click(window.BitBtn8);
  EXPECT_TRUE(desktop.errors.empty()) << desktop.errors.at(0);
  EXPECT_TRUE(desktop.questions.empty());
  EXPECT_EQ(desktop.messages, std::vector<std::string>{"Документ не выбран."});
}

TEST_F(MessagesTest, SavingADocumentAnotherCopyEditsSaysToWait) {
  AddDocument(dir.Path(), {{"FAMILY", "1"}});
  TForm1& window = Start();
  dataset::TxDbf other;
  other.SetFilePath(dir.Path());
  other.SetTableName("reestr.shd");
  other.Open();
  other.Edit();
  Click(window.BitBtn5);
  other.Cancel();
  EXPECT_EQ(desktop.errors, std::vector<std::string>{kLocked});
  EXPECT_EQ(desktop.error_details, std::vector<std::string>{""});
}

// The program works in the register's folder, which the user may have chosen: a missing table
// sends the user there, by name, at start and at every command that needs the table.
TEST_F(MessagesTest, AMissingTableNamesTheRegistersFolder) {
  std::filesystem::remove(dir.File("pered.shd"));
  TForm1& window = Start();
  Click(window.BitBtn10);
  ASSERT_EQ(desktop.errors.size(), 2u);
  const std::string folder = "папке реестра «" + dir.Path() + "»";
  EXPECT_NE(desktop.errors[0].find("«" + dir.File("pered.shd") + "»"), std::string::npos)
      << desktop.errors[0];
  for (const std::string& error : desktop.errors) {
    EXPECT_NE(error.find(folder), std::string::npos) << error;
    EXPECT_EQ(error.find("папке программы"), std::string::npos) << error;
  }
  EXPECT_EQ(desktop.error_details, (std::vector<std::string>{"", ""}));
}

// The window over Qt's real message boxes, answered as a user would.
class RealBoxesTest : public WindowTest {
 protected:
  RealBoxesTest() { CreateRegisterTables(dir.Path()); }

  TForm1& StartOnTheRealDesktop() {
    form = std::make_unique<TForm1>(real_desktop, dir.Path());
    form->resize(1010, 650);
    form->show();
    Settle();
    return *form;
  }

  // Runs `answer` on the next message box once it is open.
  static void WhenABoxOpens(std::function<void(QMessageBox&)> answer, int tries = 100) {
    QTimer::singleShot(10, [answer, tries] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
        answer(*box);
      else if (tries > 0)
        WhenABoxOpens(answer, tries - 1);
    });
  }

  struct TSeenBox {
    QString title, text, detail, default_button;
    int boxes = 0;
  };
  static void Note(QMessageBox& box, TSeenBox& seen) {
    ++seen.boxes;
    seen.title = box.windowTitle();
    seen.text = box.text();
    seen.detail = box.detailedText();
    // The button's text without its keyboard mnemonic ("&Нет").
    seen.default_button =
        box.defaultButton() ? box.defaultButton()->text().remove('&') : QString("(none)");
  }

  TQtDesktop real_desktop;
};

TEST_F(RealBoxesTest, EnterAnswersTheDeleteQuestionWithNo) {
  AddDocument(dir.Path(), {{"FAMILY", "1"}});
  TForm1& window = StartOnTheRealDesktop();
  TSeenBox seen;
  WhenABoxOpens([&seen](QMessageBox& box) {
    Note(box, seen);
    QTest::keyClick(&box, Qt::Key_Return);
  });
  Click(window.BitBtn8);
  EXPECT_EQ(seen.boxes, 1);
  EXPECT_EQ(seen.title, "Реестр документов");
  EXPECT_TRUE(seen.text.startsWith("Удалить документ")) << seen.text.toStdString();
  EXPECT_EQ(seen.default_button.toStdString(), "Нет");
  EXPECT_EQ(Documents().at(0).at("_deleted"), "0");
}

TEST_F(RealBoxesTest, TheErrorBoxIsRussianWithTheEngineMessageAsItsDetail) {
  AddDocument(dir.Path(), {{"FAMILY", "1"}});
  AddDocument(dir.Path(), {{"FAMILY", "2"}});
  TForm1& window = StartOnTheRealDesktop();
  dataset::TxDbf other;
  other.SetFilePath(dir.Path());
  other.SetTableName("reestr.shd");
  other.Open();
  other.Next();
  other.Edit();  // holds the second document
  TSeenBox seen;
  WhenABoxOpens([&seen](QMessageBox& box) {
    Note(box, seen);
    box.accept();
  });
  // A cell edit in the grid, refused: the error comes from the grid.
  EXPECT_FALSE(window.GridModel->setData(window.GridModel->index(1, 6), "Чужое", Qt::EditRole));
  Settle();
  other.Cancel();
  EXPECT_EQ(seen.boxes, 1);
  EXPECT_EQ(seen.title, "Реестр документов");
  EXPECT_EQ(seen.text.toStdString(), kLocked);
  EXPECT_EQ(seen.detail, "");
}

// A window manager cuts a title that does not fit beside its buttons; the box of a short
// message still leaves the program's title room.
TEST_F(RealBoxesTest, AShortMessagesBoxHasRoomForTheProgramsTitle) {
  TForm1& window = StartOnTheRealDesktop();
  int width = 0;
  QString title, text;
  WhenABoxOpens([&](QMessageBox& box) {
    width = box.width();
    title = box.windowTitle();
    text = box.text();
    box.accept();
  });
  Click(window.BitBtn8);  // nothing to delete in an empty register
  ASSERT_EQ(text, "Документ не выбран.");
  ASSERT_EQ(title, "Реестр документов");
  EXPECT_GE(width, TitleBarWidth(title));
  // Some room the title needs beyond its letters: the window manager's icon and buttons.
  QFont bold = QApplication::font();
  bold.setBold(true);
  EXPECT_GE(width, QFontMetrics(bold).horizontalAdvance(title) + 100);
}

// The room for the title never keeps a long text from wrapping within the box.
TEST_F(RealBoxesTest, ALongMessageWrapsWithinItsBox) {
  TForm1& window = StartOnTheRealDesktop();
  bool inside = false;
  int lines = 0;
  WhenABoxOpens([&](QMessageBox& box) {
    const auto* text = box.findChild<QLabel*>("qt_msgbox_label");
    if (text != nullptr) {
      inside = text->geometry().right() <= box.contentsRect().right();
      lines = text->height() / text->fontMetrics().lineSpacing();
    }
    box.accept();
  });
  real_desktop.ShowMessage(
      &window, QString("Длинное сообщение о том, что случилось. ").repeated(12).toStdString());
  EXPECT_TRUE(inside);
  EXPECT_GE(lines, 3);
}

// The dialog that picks a document's file is Qt's own, in the program's language, whatever
// language the desktop's session speaks (its own dialog speaks the session's).
TEST_F(RealBoxesTest, TheFileDialogSpeaksRussian) {
  EXPECT_TRUE(QApplication::testAttribute(Qt::AA_DontUseNativeDialogs));
  AddDocument(dir.Path(), {{"FAMILY", "1"}});
  TForm1& window = StartOnTheRealDesktop();
  QStringList texts;
  bool opened = false;
  std::function<void(int)> inspect = [&](int tries) {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) {
      if (tries > 0) QTimer::singleShot(10, [&inspect, tries] { inspect(tries - 1); });
      return;
    }
    opened = true;
    for (QLabel* label : dialog->findChildren<QLabel*>())
      if (label->isVisible()) texts << label->text();
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
      if (button->isVisible()) texts << button->text();
    for (QComboBox* box : dialog->findChildren<QComboBox*>("fileTypeCombo"))
      for (int item = 0; item < box->count(); ++item) texts << box->itemText(item);
    for (QHeaderView* header : dialog->findChildren<QHeaderView*>())
      for (int section = 0; section < header->count(); ++section)
        if (!header->isSectionHidden(section))
          texts << header->model()->headerData(section, Qt::Horizontal).toString();
    dialog->reject();
  };
  QTimer::singleShot(10, [&inspect] { inspect(100); });
  Click(window.BitBtn6);
  ASSERT_TRUE(opened);
  ASSERT_GT(texts.size(), 4);
  for (const QString& text : texts) {
    const QString words = QString(text).remove('&');
    EXPECT_FALSE(words.contains(QRegularExpression("[A-Za-z]"))) << words.toStdString();
  }
}

}  // namespace
}  // namespace xdbf::app::testing
