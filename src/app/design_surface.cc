/*
 * Lays controls out on a surface by keeping each control's design rectangle and anchors and
 * working its geometry out again from them. Place records a control and positions it at once. Each
 * resize repositions every recorded control from its design rectangle, never from its current
 * geometry, so resizes do not add up errors. Arrange is a static function applied to each axis in
 * turn.
 */
#include "app/design_surface.h"

#include <algorithm>

namespace xdbf::app {

namespace {

// One axis: start and length of the control for a client extent grown by `growth`.
void ArrangeAxis(int& start, int& length, bool near_anchor, bool far_anchor, int growth) {
  // Anchored on both sides, the control stretches by the growth and is clamped at zero: a width of
  // 100 with growth -150 gives 0, not -50.
  if (near_anchor && far_anchor) {
    length = std::max(0, length + growth);
  } else if (far_anchor) {
    // Anchored only on the far side, it moves by the growth: left 300 with growth 40 becomes 340.
    // Anchored on the near side only, or on neither side, it stays as designed.
    start += growth;
  }
}

}  // namespace

TDesignSurface::TDesignSurface(QSize design_size, QWidget* parent)
    : QWidget(parent), design_size_(design_size) {
  setMinimumSize(design_size);
}

void TDesignSurface::Place(QWidget* control, QRect design, TAnchors anchors) {
  control->setParent(this);
  placements_.push_back({control, design, anchors});
  control->setGeometry(Arrange(design, anchors, design_size_, size()));
}

QRect TDesignSurface::Arrange(QRect design, TAnchors anchors, QSize design_size, QSize size) {
  int left = design.left();
  int width = design.width();
  int top = design.top();
  int height = design.height();
  // Growth is the current size less the design size. It is negative when the surface is smaller
  // than designed.
  ArrangeAxis(left, width, anchors & akLeft, anchors & akRight, size.width() - design_size.width());
  ArrangeAxis(top, height, anchors & akTop, anchors & akBottom,
              size.height() - design_size.height());
  return QRect(left, top, width, height);
}

void TDesignSurface::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ArrangeAll();
}

void TDesignSurface::ArrangeAll() {
  for (const Placement& placement : placements_)
    placement.control->setGeometry(
        Arrange(placement.design, placement.anchors, design_size_, size()));
}

}  // namespace xdbf::app
