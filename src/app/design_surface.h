// A form's client area laid out as designed: every control keeps its design rectangle, and
// the sides it is anchored to keep their distance from the same side of the client area when
// the window grows (a control anchored left and right stretches; one anchored right only moves).
#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>
#include <vector>

namespace xdbf::app {

enum TAnchor : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = unsigned;
inline constexpr TAnchors kAnchorsDefault = akLeft | akTop;

class TDesignSurface : public QWidget {
 public:
  // design_size is the client area the design rectangles refer to.
  TDesignSurface(QSize design_size, QWidget* parent = nullptr);

  // Takes the control into this surface at its design place.
  void Place(QWidget* control, QRect design, TAnchors anchors = kAnchorsDefault);

  // Where the control stands for a client area of the given size.
  static QRect Arrange(QRect design, TAnchors anchors, QSize design_size, QSize size);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Placement {
    QWidget* control;
    QRect design;
    TAnchors anchors;
  };
  void ArrangeAll();

  QSize design_size_;
  std::vector<Placement> placements_;
};

}  // namespace xdbf::app
