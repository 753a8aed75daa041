/*
 * A row-selecting table view over TDBGridModel that keeps its current row and the dataset's
 * current record in step in both directions. Title and corner clicks are passed on as TitleClick,
 * and the sort arrow then follows the dataset's index. Tab moves cell by cell but leaves the grid
 * past the last or first shown column, and Ctrl+Tab leaves it at once.
 */
#include "app/db_grid.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QKeyEvent>

#include "dataset/table_dataset.h"

namespace xdbf::app {

TDBGrid::TDBGrid(TDBGridModel& model, QWidget* parent) : QTableView(parent), model_(model) {
  setModel(&model_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  setTabKeyNavigation(true);
  setShowGrid(true);
  setWordWrap(false);

  QHeaderView* titles = horizontalHeader();
  titles->setSectionsMovable(true);
  titles->setSectionsClickable(true);
  titles->setHighlightSections(false);
  titles->setSectionResizeMode(QHeaderView::Interactive);
  // Starting widths come from the model's column list; the user may resize and move columns
  // afterwards.
  for (size_t column = 0; column < model_.Columns().size(); ++column)
    setColumnWidth(static_cast<int>(column), model_.Columns()[column].width);
  connect(titles, &QHeaderView::sectionClicked, this, [this](int column) {
    emit TitleClick(column);
    ShowSortIndicator();
  });
  // The arrow marks the column of the dataset's order, whatever a click on a title did to it.
  connect(&model_, &QAbstractItemModel::modelReset, this, &TDBGrid::ShowSortIndicator);

  QHeaderView* indicator = verticalHeader();
  indicator->setSectionResizeMode(QHeaderView::Fixed);
  indicator->setDefaultSectionSize(fontMetrics().height() + 6);
  indicator->setFixedWidth(12);
  indicator->setDefaultAlignment(Qt::AlignCenter);
  indicator->setSectionsClickable(false);

  // The corner over the indicator column is its title cell.
  setCornerButtonEnabled(true);
  if (auto* corner = findChild<QAbstractButton*>()) {
    // Removes every connection from the corner button, including the view's own select-all, so a
    // click there only reports TitleClick with -1.
    corner->disconnect();
    connect(corner, &QAbstractButton::clicked, this, [this] {
      emit TitleClick(-1);
      ShowSortIndicator();
    });
  }

  connect(this, &QTableView::clicked, this,
          [this](const QModelIndex& index) { emit CellClick(index); });
  connect(&model_, &TDBGridModel::CurrentRowChanged, this, &TDBGrid::FollowDataSet);
}

const std::string& TDBGrid::ColumnFieldName(int column) const {
  return model_.Columns().at(static_cast<size_t>(column)).field_name;
}

int TDBGrid::SortColumn() const {
  const dataset::TxDbf* table = model_.Table();
  // -1 hides the arrow: there is no open table, it is inactive, or it has no index.
  if (table == nullptr || !table->Active() || table->IndexName().empty()) return -1;
  const QString order = QString::fromStdString(table->IndexName());
  // The index name is matched against field names ignoring case; an index named after no shown
  // column gives -1.
  for (size_t column = 0; column < model_.Columns().size(); ++column)
    if (order.compare(QString::fromStdString(model_.Columns()[column].field_name),
                      Qt::CaseInsensitive) == 0)
      return static_cast<int>(column);
  return -1;
}

void TDBGrid::ShowSortIndicator() {
  QHeaderView* titles = horizontalHeader();
  const int column = SortColumn();
  titles->setSortIndicatorShown(column >= 0);
  titles->setSortIndicator(column, Qt::AscendingOrder);
}

void TDBGrid::FollowDataSet(int row) {
  // Set while the view moves to the dataset's row, so that currentChanged does not send the same
  // row back through GotoRow.
  following_ = true;
  if (row < 0) {
    setCurrentIndex(QModelIndex());
  } else {
    // The cursor keeps its column across record moves and starts in column 0 when there was none.
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    const QModelIndex index = model_.index(row, column);
    setCurrentIndex(index);
    scrollTo(index);
  }
  following_ = false;
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  // Only a change of row moves the dataset; moving between cells of one row does not.
  if (!following_ && current.isValid() && current.row() != previous.row())
    model_.GotoRow(current.row());
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
  emit KeyDown(event->key());
  const bool tab = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
  // Backtab arrives as its own key, so moving forward means Tab without Shift.
  if (tab && event->modifiers().testFlag(Qt::ControlModifier)) {
    LeaveGrid(event->key() == Qt::Key_Tab && !event->modifiers().testFlag(Qt::ShiftModifier));
    return;
  }
  QTableView::keyPressEvent(event);
}

bool TDBGrid::AtRowEnd(bool next) const {
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return true;
  const QHeaderView* titles = horizontalHeader();
  int shown = titles->visualIndex(current.column());
  // The neighbouring shown column that way, if any.
  for (shown += next ? 1 : -1; shown >= 0 && shown < titles->count(); shown += next ? 1 : -1)
    if (!titles->isSectionHidden(titles->logicalIndex(shown))) return false;
  return true;
}

void TDBGrid::LeaveGrid(bool next) {
  // Calls QWidget's version directly, skipping QTableView's move to the next cell, so the focus
  // goes to the next widget.
  QWidget::focusNextPrevChild(next);
}

bool TDBGrid::focusNextPrevChild(bool next) {
  if (AtRowEnd(next)) {
    LeaveGrid(next);
    return true;
  }
  return QTableView::focusNextPrevChild(next);
}

void TDBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  // Tab out of an editor in the row's last (first) column leaves the grid too.
  const bool next = hint == QAbstractItemDelegate::EditNextItem;
  if ((next || hint == QAbstractItemDelegate::EditPreviousItem) && AtRowEnd(next)) {
    // The editor closes with no hint first, so the view does not move to another cell before the
    // focus leaves the grid.
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    LeaveGrid(next);
    return;
  }
  QTableView::closeEditor(editor, hint);
}

void TDBGrid::keyReleaseEvent(QKeyEvent* event) {
  QTableView::keyReleaseEvent(event);
  // Reported after the view has handled the release, so listeners see the grid's new state.
  emit KeyUp(event->key());
}

}  // namespace xdbf::app
