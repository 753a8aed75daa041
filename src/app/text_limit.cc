#include "app/text_limit.h"

#include <QLineEdit>
#include <QTimer>

namespace xdbf::app {

namespace {

// Lives as the edit's child, so the edit's limit goes with it.
class TLineEditLimit : public QObject {
 public:
  explicit TLineEditLimit(QLineEdit& edit) : QObject(&edit), edit_(edit) {
    setObjectName(kName);
    connect(&edit_, &QLineEdit::textEdited, this, [this] { CutExcess(); });
  }
  void Set(int limit, std::function<void()> on_cut) {
    limit_ = limit;
    on_cut_ = std::move(on_cut);
    CutExcess();
  }

  static constexpr const char* kName = "TextLimit";

 private:
  void CutExcess() {
    const QString text = edit_.text();
    const int excess = static_cast<int>(text.size()) - limit_;
    if (limit_ <= 0 || excess <= 0) return;
    // What was just typed or pasted ends at the cursor: its end is what does not fit.
    int end = edit_.cursorPosition();
    if (end < excess) end = static_cast<int>(text.size());
    edit_.setText(QString(text).remove(end - excess, excess));
    edit_.setCursorPosition(end - excess);
    if (on_cut_) QTimer::singleShot(0, this, on_cut_);
  }

  QLineEdit& edit_;
  int limit_ = 0;
  std::function<void()> on_cut_;
};

}  // namespace

void LimitLineEdit(QLineEdit& edit, int limit, std::function<void()> on_cut) {
  // The edit's own limit would cut a paste without a word.
  edit.setMaxLength(32767);
  auto* holder = edit.findChild<TLineEditLimit*>(TLineEditLimit::kName, Qt::FindDirectChildrenOnly);
  if (holder == nullptr) holder = new TLineEditLimit(edit);
  holder->Set(limit, std::move(on_cut));
}

QString TextCutMessage(const QString& caption, int limit) {
  return QString("Текст в поле «%1» обрезан: поле хранит не больше %2 символов.")
      .arg(caption)
      .arg(limit);
}

}  // namespace xdbf::app
