// A one-line edit that, while it does not have the focus, shows the start of a text too long
// for it, cut with "…" at its end, and the whole text in its tooltip. With the focus it edits
// as any edit does.
#pragma once

#include <QLineEdit>

namespace xdbf::app {

class TElidedLineEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit TElidedLineEdit(const QString& text = QString(), QWidget* parent = nullptr);

  // What the edit shows now: the text, or its cut start while it is not being edited.
  QString ShownText() const;
  // True when the text does not fit.
  bool IsCut() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QRect TextRect() const;
  void UpdateToolTip();
};

}  // namespace xdbf::app
