// The panel's texts fit their fields: an edit stops at the field's width as the user types or
// pastes, and says that the text was cut; and a character the register's code page cannot store
// stops the save with a message naming it; what is saved is exactly what the panel shows.
#include <QClipboard>
#include <QGuiApplication>

#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

struct TTextCase {
  const char* name;
  QWidget* (*control)(TForm1&);
  const char* field;
  int width;
};

// Widths of the register's fields in CreateRegisterTables.
const TTextCase kTexts[] = {
    {"Number", [](TForm1& w) -> QWidget* { return w.Edit6; }, "FAMILY", 20},
    {"Type", [](TForm1& w) -> QWidget* { return w.Edit1; }, "PROPNUM", 50},
    {"Counterparty", [](TForm1& w) -> QWidget* { return w.Edit7; }, "NAME", 100},
    {"Subject", [](TForm1& w) -> QWidget* { return w.Edit11; }, "ADRESS", 200},
    {"Message", [](TForm1& w) -> QWidget* { return w.Memo1; }, "KUDA", 254},
};

QString TextOf(QWidget* control) {
  if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) return memo->toPlainText();
  return qobject_cast<QLineEdit*>(control)->text();
}

// n characters, Cyrillic and Latin, ending in a digit so that a cut shows.
QString LongText(int n) {
  const QString pattern = "Тема письма abc 0123456789 ";
  QString text;
  while (text.size() < n) text += pattern;
  text.truncate(n - 1);
  return text + "9";
}

class TextLimitsTest : public WindowTest, public ::testing::WithParamInterface<TTextCase> {
 protected:
  TextLimitsTest() {
    CreateRegisterTables(dir.Path());
    AddDocument(dir.Path(), {{"FAMILY", "1"}, {"NN", "0"}});
  }
  QWidget* Control() { return GetParam().control(*form); }
  // The caption of the control's field on the screen.
  std::string Caption() {
    for (const auto& [control, label] : {std::pair<QWidget*, QLabel*>{form->Edit6, form->Label7},
                                         {form->Edit1, form->Label14},
                                         {form->Edit7, form->Label8},
                                         {form->Edit11, form->Label11},
                                         {form->Memo1, form->Label13}})
      if (control == Control()) return label->text().toStdString();
    ADD_FAILURE() << "no caption";
    return {};
  }
  // What the user is told when a text was cut to the field's width.
  std::string CutMessage() {
    return "Текст в поле «" + Caption() + "» обрезан: поле хранит не больше " +
           std::to_string(GetParam().width) + " символов.";
  }
};

TEST_P(TextLimitsTest, TypingStopsAtTheFieldsWidthSaysSoAndTheSaveKeepsEveryShownCharacter) {
  TForm1& window = Start();
  const int width = GetParam().width;
  if (auto* edit = qobject_cast<QLineEdit*>(Control())) edit->clear();
  Type(Control(), LongText(width));
  EXPECT_TRUE(desktop.messages.empty()) << desktop.messages.at(0);
  Type(Control(), "abc");
  const QString shown = TextOf(Control());
  EXPECT_EQ(shown, LongText(width));
  // Each key that did not fit is told.
  EXPECT_EQ(desktop.messages, std::vector<std::string>(3, CutMessage()));
  desktop.messages.clear();
  Click(window.BitBtn5);
  EXPECT_TRUE(desktop.messages.empty()) << desktop.messages.at(0);
  EXPECT_EQ(Documents().at(0).at(GetParam().field), shown.trimmed().toStdString());
}

TEST_P(TextLimitsTest, PastingStopsAtTheFieldsWidthAndSaysTheTextWasCut) {
  TForm1& window = Start();
  const int width = GetParam().width;
  if (auto* edit = qobject_cast<QLineEdit*>(Control())) edit->clear();
  Type(Control(), "ab");
  QGuiApplication::clipboard()->setText(LongText(width + 40));
  Control()->setFocus();
  QTest::keyClick(Control(), Qt::Key_V, Qt::ControlModifier);
  Settle();
  const QString shown = TextOf(Control());
  EXPECT_EQ(shown.size(), width);
  EXPECT_TRUE(shown.startsWith("ab")) << shown.toStdString();
  EXPECT_EQ(desktop.messages, std::vector<std::string>{CutMessage()});
  Click(window.BitBtn5);
  EXPECT_EQ(Documents().at(0).at(GetParam().field), shown.trimmed().toStdString());
}

TEST_P(TextLimitsTest, ACharacterTheCodePageCannotStoreStopsTheSaveWithItsName) {
  TForm1& window = Start();
  if (auto* edit = qobject_cast<QLineEdit*>(Control())) edit->clear();
  Type(window.Edit8, "Сотрудник");
  Type(Control(), "Цена 100 ₽");
  Click(window.BitBtn5);
  ASSERT_EQ(desktop.messages.size(), 1u);
  const std::string& message = desktop.messages[0];
  EXPECT_NE(message.find("«₽»"), std::string::npos) << message;
  EXPECT_NE(message.find("«" + Caption() + "»"), std::string::npos) << message;
  // Nothing was written, and the panel keeps what the user typed.
  const TValues stored = Documents().at(0);
  EXPECT_EQ(stored.at("NAME1"), "");
  EXPECT_EQ(stored.at(GetParam().field), GetParam().field == std::string("FAMILY") ? "1" : "");
  EXPECT_EQ(TextOf(Control()), "Цена 100 ₽");
  // Without the character the save goes through.
  QTest::keyClick(Control(), Qt::Key_Backspace);
  Type(Control(), "руб.");
  Click(window.BitBtn5);
  EXPECT_EQ(desktop.messages.size(), 1u);
  EXPECT_EQ(Documents().at(0).at(GetParam().field), "Цена 100 руб.");
  EXPECT_EQ(Documents().at(0).at("NAME1"), "Сотрудник");
}

INSTANTIATE_TEST_SUITE_P(Texts, TextLimitsTest, ::testing::ValuesIn(kTexts),
                         [](const ::testing::TestParamInfo<TTextCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace xdbf::app::testing
