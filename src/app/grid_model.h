// The model behind the register's grid: the rows are the records the dataset shows (not
// deleted, passing its filter, in its order), read without moving the dataset's current
// record, so painting and scrolling never change what the commands work on.
//
// The model follows the dataset through a data link: a change of the dataset's records,
// filter or order makes it list the rows anew, a move of the cursor (which the dataset also
// reports as a change) only makes it report the new current row. Both are done once the running
// command has returned to the event loop, so a command that walks the whole table pays for one
// listing, not one per step. A post of one record through the dataset, with nothing else changed
// since the listing, moves, adds or takes out only that record's row: a save in a large register
// does not walk every row again.
#pragma once

#include <QAbstractTableModel>
#include <QDate>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/data_source.h"

namespace xdbf::dataset {
class TxDbf;
}

namespace xdbf::app {

struct TGridColumn {
  QString title;
  int width;
  std::string field_name;
  int font_pixels = 0;  // 0: the grid's font
  // A column whose field only a command may change (it keeps other fields or files in step).
  bool read_only = false;
};

class TDBGridModel : public QAbstractTableModel, public db::TDataLink {
  Q_OBJECT

 public:
  TDBGridModel(std::vector<TGridColumn> columns, QObject* parent = nullptr);
  ~TDBGridModel() override;

  const std::vector<TGridColumn>& Columns() const { return columns_; }
  dataset::TxDbf* Table() const;

  // The row of the dataset's current record, or -1.
  int CurrentRow() const { return current_row_; }
  // Makes the record of the row the dataset's current record.
  void GotoRow(int row);
  // Lists the rows and finds the current one now instead of on the next turn of the loop.
  void Synchronize();
  // Lists the rows now whether or not anything seen here changed (another copy's appends are
  // not), and answers how many there are: the one walk a recount needs.
  int Relist();
  // The physical number of the row's record as last listed, 0 for no such row.
  int32_t RecordOfRow(int row) const;
  // A cell edit goes through the checks of the panel's save: a text the field cannot hold as
  // typed, a direction that is neither of the two, a date that does not exist are refused
  // (EditRefused, once the editor is closed) and the record keeps its value.

  // Made at each listing for the table listed: rows whose record image it accepts paint their
  // text red, and the listing counts them in its walk. Not set, or made empty: no row is marked.
  using TRowMarker = std::function<bool(const uint8_t* record)>;
  std::function<TRowMarker(dataset::TxDbf& table)> MakeRowMarker;
  // The marked rows of the last listing.
  int MarkedCount() const { return marked_count_; }
  // While frozen the model does not touch the dataset, even when events are processed (a
  // progress window during a long command); what came due meanwhile is done after.
  void SetFrozen(bool frozen);

  // Errors met while moving or editing on the user's behalf (the view cannot let them pass).
  // Those of a cell edit come once the view has closed the edit's editor.
  std::function<void(const std::string&)> OnError;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 signals:
  void CurrentRowChanged(int row);
  // A cell edit was stored in the record (said once the view has closed the editor).
  void CellEdited(int32_t record);
  // A cell edit was refused: what the user is told, in Russian.
  void EditRefused(const QString& message);

 protected:
  void ActiveChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled(int) override { ScheduleCurrentRow(); }
  void EditingChanged() override;

 private:
  // What decides which rows the dataset shows, apart from its records.
  struct TRowSource {
    bool active = false;
    bool filtered = false;
    std::string filter;
    std::string index_name;
    bool operator==(const TRowSource&) const = default;
  };
  TRowSource CurrentRowSource() const;
  // A post under way through the dataset, from its start to its end; one that never ends (it
  // failed) leaves what it wrote unknown.
  struct TPosting {
    bool active = false;
    bool appending = false;
    int32_t record = 0;      // the edited record; an appended one is known at the end
    bool as_listed = false;  // nobody wrote the table since the listing when the post began
  };
  void WatchWrites(db::TDataSet& dataset);
  void ScheduleListing();
  void ScheduleCurrentRow();
  // Runs what is due on the next turn of the event loop, once however often it is asked.
  void QueueRun();
  void RunScheduled();
  void ListRows();
  // The table file's time of change; another copy's write changes it.
  int64_t TableStamp() const;
  // The post of one record, noted when it is written.
  void NotePost(const TPosting& post, int32_t record);
  // Puts the posted record's row where the dataset's order has it now, or takes it out when the
  // dataset no longer shows it, without walking the rows; false when that cannot be done
  // surely (another copy wrote, its neighbours are not the rows listed beside it), and the rows
  // are to be listed anew.
  bool PlacePostedRecord();
  // Changes the listed rows to have the record's row at `to` (-1: none), from `from` (-1: none),
  // with the model's finest signals; `marked` as the row marker takes it, none without one.
  void MoveRow(int32_t record, int from, int to, std::optional<bool> marked);
  void FindCurrentRow();
  const QStringList& RowTexts(int row) const;
  void Report(const std::exception& error);
  // Reports from a cell edit or a move wait until the view has closed the editor or finished
  // the move, and no mouse button is down: a modal box run inside the commit would let the
  // view close the editor a second time.
  void ReportLater(const std::string& error);
  void RefuseLater(const QString& message);
  void WhenInputIsDone(const std::function<void()>& action);
  // The edit's value as the field takes it (a date field's date, invalid for none; any other
  // field's text), or why it is refused.
  struct TCellValue {
    QString text = {};
    QDate date = {};
    std::optional<QString> refusal = {};
  };
  TCellValue CheckedCellValue(dataset::TxDbf& table, const db::TField& field,
                              const TGridColumn& column, const QString& typed) const;
  static void StoreCellValue(db::TField& field, const TCellValue& value);
  // The row's texts are read again when next painted.
  void ForgetRowTexts(int row);
  // The kept texts follow their rows to new places; a row mapped to -1 loses its texts.
  void RenumberRowTexts(const std::function<int(int)>& new_row);

  std::vector<TGridColumn> columns_;
  TRowSource listed_source_;
  db::TDataSet* watched_ = nullptr;
  // The dataset's handlers reach the model through this, cleared when the model goes first.
  std::shared_ptr<TDBGridModel*> self_ = std::make_shared<TDBGridModel*>(this);
  // The table file's record count and time of change as listed (and as this model's own posts
  // left them since): a post that finds others (another copy wrote) is not placed alone.
  int64_t listed_record_count_ = 0;
  int64_t listed_stamp_ = 0;
  TPosting posting_;
  // The record posted since the listing, to be placed alone; two records' posts need the
  // listing (each one's neighbours may have moved).
  bool placing_due_ = false;
  int32_t posted_record_ = 0;
  bool posted_appended_ = false;
  std::vector<int32_t> rows_;
  std::unordered_map<int32_t, int> row_of_record_;
  std::vector<bool> marked_;  // by row; empty when nothing is marked
  int marked_count_ = 0;
  int current_row_ = -1;
  bool listing_due_ = false;
  bool current_due_ = false;
  bool run_queued_ = false;
  bool listing_ = false;
  bool frozen_ = false;
  mutable std::unordered_map<int, QStringList> texts_;
};

}  // namespace xdbf::app
