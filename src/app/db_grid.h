// The register's data grid: a table view over TDBGridModel whose current row is the dataset's
// current record. Moving the current cell with the mouse or the keys moves the dataset; the
// mouse wheel and the scroll bar only scroll. Column titles can be clicked, resized and moved;
// the row indicator on the left marks the current record (▶, I while edited, * while inserted);
// an arrow in a title marks the column the rows are ordered by. Tab and Shift+Tab move along the
// row's cells and leave the grid past its last or first column; Ctrl+Tab leaves it at once.
#pragma once

#include <QTableView>

#include "app/grid_model.h"

namespace xdbf::app {

class TDBGrid : public QTableView {
  Q_OBJECT

 public:
  TDBGrid(TDBGridModel& model, QWidget* parent = nullptr);

  TDBGridModel& Model() const { return model_; }
  // The field shown by a column (its logical index, wherever the user has moved it).
  const std::string& ColumnFieldName(int column) const;
  // The column whose field the dataset is ordered by (its index), or -1.
  int SortColumn() const;
  // Puts the title's sort arrow (ascending) on that column, or shows none.
  void ShowSortIndicator();

 signals:
  void CellClick(const QModelIndex& index);
  void KeyDown(int key);
  void KeyUp(int key);
  // A click on a column title; -1 for the title cell of the indicator column.
  void TitleClick(int column);

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

 private:
  void FollowDataSet(int row);
  // Whether a Tab that way would go past the row's last (first) shown column.
  bool AtRowEnd(bool next) const;
  // Gives the focus to the form's next (previous) control.
  void LeaveGrid(bool next);

  TDBGridModel& model_;
  bool following_ = false;
};

}  // namespace xdbf::app
