#include "app/grid_model.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <utility>

#include "app/date_time_picker.h"
#include "app/field_text_check.h"
#include "app/register_layout.h"
#include "app/typed_date.h"
#include "dataset/table_dataset.h"
#include "db/fields.h"
#include "index/index_file.h"
#include "platform/file_time.h"

namespace xdbf::app {

namespace {

// Rows whose texts are kept between paints; a screen shows a few dozen.
constexpr size_t kCachedRows = 4096;

}  // namespace

TDBGridModel::TDBGridModel(std::vector<TGridColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {}

TDBGridModel::~TDBGridModel() {
  *self_ = nullptr;
  SetDataSource(nullptr);
}

dataset::TxDbf* TDBGridModel::Table() const {
  return Active() ? dynamic_cast<dataset::TxDbf*>(DataSet()) : nullptr;
}

// --- Following the dataset ---

TDBGridModel::TRowSource TDBGridModel::CurrentRowSource() const {
  TRowSource source;
  if (dataset::TxDbf* table = Table()) {
    source.active = true;
    source.filtered = table->Filtered();
    source.filter = table->Filter();
    source.index_name = table->IndexName();
  }
  return source;
}

void TDBGridModel::ActiveChanged() {
  if (DataSet() != nullptr && DataSet() != watched_) WatchWrites(*DataSet());
  ScheduleListing();
}

void TDBGridModel::WatchWrites(db::TDataSet& dataset) {
  // Posts and cancels arrive as the end of editing; deletes and refreshes do not change the
  // state, so they are watched here, after whatever else listens to them.
  watched_ = &dataset;
  for (db::TDataSetNotifyEvent* event : {&dataset.AfterDelete, &dataset.AfterRefresh}) {
    *event = [self = self_, previous = *event](db::TDataSet& changed) {
      if (previous) previous(changed);
      if (*self != nullptr) (*self)->ScheduleListing();
    };
  }
  // A post is told apart from a cancel by its own events: the record it wrote is the one row
  // that can have changed.
  dataset.BeforePost = [self = self_, previous = dataset.BeforePost](db::TDataSet& posting) {
    if (previous) previous(posting);
    if (*self == nullptr) return;
    TPosting& post = (*self)->posting_;
    post = {};
    if (auto* table = dynamic_cast<dataset::TxDbf*>(&posting)) {
      post.active = true;
      post.appending = table->State() == db::TDataSetState::dsInsert;
      if (!post.appending) post.record = table->PhysicalRecNo();
      post.as_listed = (*self)->TableStamp() == (*self)->listed_stamp_;
    }
  };
  dataset.AfterPost = [self = self_, previous = dataset.AfterPost](db::TDataSet& posted) {
    if (previous) previous(posted);
    if (*self == nullptr || !(*self)->posting_.active) return;
    const TPosting post = std::exchange((*self)->posting_, TPosting{});
    auto* table = dynamic_cast<dataset::TxDbf*>(&posted);
    (*self)->NotePost(
        post, post.appending && table != nullptr ? table->LastAppendedRecord() : post.record);
  };
}

int64_t TDBGridModel::TableStamp() const {
  dataset::TxDbf* table = Table();
  if (table == nullptr || table->DbfFile() == nullptr) return 0;
  return platform::FileModificationTime(table->DbfFile()->FileName());
}

void TDBGridModel::DataSetChanged() {
  if (CurrentRowSource() == listed_source_)
    ScheduleCurrentRow();
  else
    ScheduleListing();
}

void TDBGridModel::ScheduleListing() {
  if (listing_) return;  // our own walk
  listing_due_ = true;
  ScheduleCurrentRow();
}

void TDBGridModel::ScheduleCurrentRow() {
  if (listing_) return;
  current_due_ = true;
  QueueRun();
}

void TDBGridModel::QueueRun() {
  if (run_queued_) return;
  run_queued_ = true;
  QTimer::singleShot(0, this, [this] { RunScheduled(); });
}

void TDBGridModel::EditingChanged() {
  if (current_row_ >= 0) emit headerDataChanged(Qt::Vertical, current_row_, current_row_);
  if (Editing()) return;
  // A post places its record once it is written; a cancel, a delete or a close of an edited
  // record is listed. Either waits until the record is in browse state again.
  if (posting_.active)
    ScheduleCurrentRow();
  else
    ScheduleListing();
}

void TDBGridModel::NotePost(const TPosting& post, int32_t record) {
  if (!post.as_listed || record <= 0 || (placing_due_ && record != posted_record_)) {
    ScheduleListing();
    return;
  }
  // The table as listed, but for this post.
  listed_stamp_ = TableStamp();
  if (!placing_due_) posted_appended_ = false;
  placing_due_ = true;
  posted_record_ = record;
  posted_appended_ = posted_appended_ || post.appending;
  ScheduleCurrentRow();
}

void TDBGridModel::RunScheduled() {
  run_queued_ = false;
  if (!frozen_) Synchronize();
}

void TDBGridModel::SetFrozen(bool frozen) {
  frozen_ = frozen;
  if (!frozen_ && (listing_due_ || placing_due_ || current_due_)) QueueRun();
}

void TDBGridModel::Synchronize() {
  if (posting_.active) {
    // A post that failed on its way: what it wrote is not known.
    posting_ = {};
    listing_due_ = true;
  }
  dataset::TxDbf* table = Table();
  const bool browsing = table != nullptr && table->State() == db::TDataSetState::dsBrowse;
  if ((listing_due_ || placing_due_) && (browsing || table == nullptr)) {
    const bool placed = !listing_due_ && PlacePostedRecord();
    listing_due_ = false;
    placing_due_ = false;
    if (!placed) ListRows();
  }
  if (current_due_) {
    current_due_ = false;
    FindCurrentRow();
  }
}

void TDBGridModel::ListRows() {
  std::vector<int32_t> rows;
  std::unordered_map<int32_t, int> row_of_record;
  std::vector<bool> marked;
  dataset::TxDbf* table = Table();
  listed_source_ = CurrentRowSource();
  placing_due_ = false;
  if (table != nullptr) {
    // Taken before the walk: a change meanwhile makes the next post's differ.
    listed_record_count_ = table->DbfFile() != nullptr ? table->DbfFile()->RecordCount() : 0;
    listed_stamp_ = TableStamp();
    listing_ = true;
    const int32_t current = table->IsEmpty() ? 0 : table->PhysicalRecNo();
    table->DisableControls();
    try {
      const TRowMarker mark = MakeRowMarker ? MakeRowMarker(*table) : TRowMarker();
      // Other copies' index changes wait the moment the listing takes, so its steps need not
      // compare the tag's blocks with the file one by one.
      index::THeldWriters held(table->CurrentIndexFile());
      for (table->First(); !table->Eof(); table->Next()) {
        const int32_t record = table->PhysicalRecNo();
        row_of_record.emplace(record, static_cast<int>(rows.size()));
        rows.push_back(record);
        if (mark) marked.push_back(mark(table->CurrentRecordImage()));
      }
      // Back to the current record where it is still listed, else to the first row: the rows
      // are known, so neither needs another walk.
      if (current > 0 && !rows.empty()) {
        try {
          table->GotoRecord(row_of_record.contains(current) ? current : rows.front());
        } catch (const std::exception&) {
          table->First();  // the record has gone meanwhile
        }
      }
    } catch (const std::exception& error) {
      table->EnableControls();
      listing_ = false;
      Report(error);
      return;
    }
    table->EnableControls();
    listing_ = false;
  }
  beginResetModel();
  rows_ = std::move(rows);
  row_of_record_ = std::move(row_of_record);
  marked_ = std::move(marked);
  marked_count_ = static_cast<int>(std::count(marked_.begin(), marked_.end(), true));
  texts_.clear();
  current_row_ = -1;
  endResetModel();
}

bool TDBGridModel::PlacePostedRecord() {
  dataset::TxDbf* table = Table();
  if (table == nullptr || table->DbfFile() == nullptr || CurrentRowSource() != listed_source_)
    return false;
  const int32_t record = posted_record_;
  const int64_t record_count = table->DbfFile()->RecordCount();
  if (record_count != listed_record_count_ + (posted_appended_ ? 1 : 0)) return false;
  const auto listed = row_of_record_.find(record);
  const int from = listed == row_of_record_.end() ? -1 : listed->second;
  if (posted_appended_ && from >= 0) return false;
  const TRowMarker mark = MakeRowMarker ? MakeRowMarker(*table) : TRowMarker();
  if (marked_.size() != (mark ? rows_.size() : 0)) return false;

  // Where the dataset's order puts the record: its neighbours there, found by stepping from it
  // and back to the current record, which the user sees no move of.
  const int32_t current = table->IsEmpty() ? 0 : table->PhysicalRecNo();
  bool shown = current == record;
  bool marked = false;
  int32_t before = 0, after = 0;
  bool known = true;
  listing_ = true;
  table->DisableControls();
  try {
    if (!shown) {
      try {
        table->GotoRecord(record);
        shown = true;
      } catch (const std::exception&) {
        // The filter no longer shows it.
      }
    }
    if (shown) {
      if (mark) marked = mark(table->CurrentRecordImage());
      if (table->MoveBy(-1) < 0) before = table->PhysicalRecNo();
      table->GotoRecord(record);
      if (table->MoveBy(1) > 0) after = table->PhysicalRecNo();
    }
  } catch (const std::exception&) {
    known = false;
  }
  try {
    if (current > 0) table->GotoRecord(current);
  } catch (const std::exception&) {
    known = false;
  }
  // An empty dataset that shows the record is not what was listed.
  if (current == 0 && shown) known = false;
  table->EnableControls();
  listing_ = false;
  if (!known) return false;

  // The neighbours must be the rows listed on either side of the place, the record's own row
  // left out; anything else means more changed than this post.
  const int rows_without = static_cast<int>(rows_.size()) - (from >= 0 ? 1 : 0);
  const auto row_without = [&](int32_t neighbour) {
    const auto found = row_of_record_.find(neighbour);
    if (neighbour == record || found == row_of_record_.end()) return -1;
    return from >= 0 && found->second > from ? found->second - 1 : found->second;
  };
  int to = -1;
  if (shown) {
    const int previous = before == 0 ? -1 : row_without(before);
    if (before != 0 && previous < 0) return false;
    to = previous + 1;
    if ((after == 0 ? rows_without : row_without(after)) != to) return false;
  }
  MoveRow(record, from, to, mark ? std::optional<bool>(marked) : std::nullopt);
  listed_record_count_ = record_count;
  return true;
}

void TDBGridModel::MoveRow(int32_t record, int from, int to, std::optional<bool> marked) {
  const QModelIndex root;
  const int32_t current = current_row_ >= 0 ? rows_[static_cast<size_t>(current_row_)] : 0;
  // The view may move its current cell while rows go; that is not the user's move.
  listing_ = true;
  const auto take_out = [&] {
    if (!marked_.empty()) {
      marked_count_ -= marked_[static_cast<size_t>(from)] ? 1 : 0;
      marked_.erase(marked_.begin() + from);
    }
    rows_.erase(rows_.begin() + from);
  };
  const auto put_in = [&] {
    rows_.insert(rows_.begin() + to, record);
    if (marked) {
      marked_.insert(marked_.begin() + to, *marked);
      marked_count_ += *marked ? 1 : 0;
    }
  };
  const auto renumber = [&](int first, int last) {
    for (int row = first; row <= last; ++row) row_of_record_[rows_[static_cast<size_t>(row)]] = row;
    current_row_ = -1;
    if (const auto found = row_of_record_.find(current); found != row_of_record_.end())
      current_row_ = found->second;
  };
  const int last = static_cast<int>(rows_.size()) - 1;
  if (from >= 0 && to == from) {
    if (marked) {
      marked_count_ += (*marked ? 1 : 0) - (marked_[static_cast<size_t>(from)] ? 1 : 0);
      marked_[static_cast<size_t>(from)] = *marked;
    }
  } else if (from >= 0 && to >= 0) {
    beginMoveRows(root, from, from, root, to > from ? to + 1 : to);
    take_out();
    put_in();
    renumber(std::min(from, to), std::max(from, to));
    RenumberRowTexts([&](int row) {
      if (row == from) return -1;
      if (to > from && row > from && row <= to) return row - 1;
      if (to < from && row >= to && row < from) return row + 1;
      return row;
    });
    endMoveRows();
  } else if (from >= 0) {
    beginRemoveRows(root, from, from);
    take_out();
    row_of_record_.erase(record);
    renumber(from, last - 1);
    RenumberRowTexts([&](int row) { return row == from ? -1 : row > from ? row - 1 : row; });
    endRemoveRows();
  } else if (to >= 0) {
    beginInsertRows(root, to, to);
    put_in();
    renumber(to, last + 1);
    RenumberRowTexts([&](int row) { return row >= to ? row + 1 : row; });
    endInsertRows();
  }
  listing_ = false;
  // The record's own texts are read anew.
  if (to >= 0) ForgetRowTexts(to);
}

int32_t TDBGridModel::RecordOfRow(int row) const {
  return row >= 0 && row < rowCount() ? rows_[static_cast<size_t>(row)] : 0;
}

int TDBGridModel::Relist() {
  listing_due_ = true;
  current_due_ = true;
  Synchronize();
  return rowCount();
}

void TDBGridModel::FindCurrentRow() {
  dataset::TxDbf* table = Table();
  int row = -1;
  if (table != nullptr && !table->IsEmpty()) {
    const auto found = row_of_record_.find(table->PhysicalRecNo());
    if (found != row_of_record_.end()) row = found->second;
  }
  const int old_row = current_row_;
  current_row_ = row;
  if (old_row >= 0 && old_row < rowCount()) emit headerDataChanged(Qt::Vertical, old_row, old_row);
  if (row >= 0) emit headerDataChanged(Qt::Vertical, row, row);
  emit CurrentRowChanged(row);
}

void TDBGridModel::GotoRow(int row) {
  dataset::TxDbf* table = Table();
  // While the rows change the view's current cell follows them; the dataset stays.
  if (listing_) return;
  if (table == nullptr || row < 0 || row >= rowCount() || row == current_row_) return;
  try {
    table->GotoRecord(rows_[static_cast<size_t>(row)]);
  } catch (const std::exception& error) {
    // The record has gone since the listing (another copy deleted it): the rows are listed
    // anew once the view is done with this move, and the user is told after it.
    ScheduleListing();
    ReportLater(error.what());
    return;
  }
  // The move has reported itself through the link; answer it now, so the view's current row
  // and the dataset's current record never differ while the user works.
  Synchronize();
}

void TDBGridModel::Report(const std::exception& error) {
  if (OnError) OnError(error.what());
}

// --- Reading ---

const QStringList& TDBGridModel::RowTexts(int row) const {
  const auto cached = texts_.find(row);
  if (cached != texts_.end()) return cached->second;
  if (texts_.size() >= kCachedRows) texts_.clear();
  QStringList texts;
  dataset::TxDbf* table = Table();
  if (table != nullptr) {
    try {
      table->PeekRecord(rows_[static_cast<size_t>(row)], [&] {
        for (const TGridColumn& column : columns_) {
          const db::TField* field = table->FindField(column.field_name);
          texts.push_back(field == nullptr ? QString() : QString::fromStdString(field->AsString()));
        }
      });
    } catch (const std::exception&) {
      texts.clear();  // an unreadable record paints empty rather than stopping the paint
    }
  }
  while (texts.size() < static_cast<qsizetype>(columns_.size())) texts.push_back(QString());
  return texts_.emplace(row, std::move(texts)).first->second;
}

int TDBGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TDBGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TDBGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return QVariant();
  if (role == Qt::FontRole) {
    const int pixels = columns_[static_cast<size_t>(index.column())].font_pixels;
    if (pixels == 0) return QVariant();
    QFont font("Tahoma");
    font.setPixelSize(pixels);
    return font;
  }
  if (role == Qt::ForegroundRole) {
    const auto row = static_cast<size_t>(index.row());
    return row < marked_.size() && marked_[row] ? QVariant(QColor(Qt::red)) : QVariant();
  }
  if (role != Qt::DisplayRole && role != Qt::EditRole) return QVariant();
  return RowTexts(index.row()).at(index.column());
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return QVariant();
  if (orientation == Qt::Horizontal) {
    if (section < 0 || section >= columnCount()) return QVariant();
    return columns_[static_cast<size_t>(section)].title;
  }
  if (section != current_row_) return QString();
  if (!Editing()) return QString::fromUtf8("\u25B6");
  return DataSet()->State() == db::TDataSetState::dsInsert ? QString("*") : QString("I");
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  if (columns_[static_cast<size_t>(index.column())].read_only)
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

bool TDBGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  dataset::TxDbf* table = Table();
  if (table == nullptr || !index.isValid() || role != Qt::EditRole) return false;
  const TGridColumn& column = columns_[static_cast<size_t>(index.column())];
  if (column.read_only) return false;
  const QString typed = value.toString();
  // An editor left without a change writes nothing.
  if (typed == RowTexts(index.row()).at(index.column())) return true;
  db::TField* field = table->FindField(column.field_name);
  if (field == nullptr) return false;
  const TCellValue cell = CheckedCellValue(*table, *field, column, typed);
  if (cell.refusal) {
    RefuseLater(*cell.refusal);
    return false;
  }
  const int32_t record = RecordOfRow(index.row());
  try {
    if (table->PhysicalRecNo() != record) table->GotoRecord(record);
    table->Edit();
    StoreCellValue(*field, cell);
    table->Post();
  } catch (const std::exception& error) {
    if (table->State() != db::TDataSetState::dsBrowse) table->Cancel();
    ReportLater(error.what());
    return false;
  }
  // The rows are listed anew once the view has closed the editor: a reset now would take the
  // editor from the view while it still commits it.
  ForgetRowTexts(index.row());
  QMetaObject::invokeMethod(
      this, [this, record] { emit CellEdited(record); }, Qt::QueuedConnection);
  return true;
}

void TDBGridModel::ForgetRowTexts(int row) {
  texts_.erase(row);
  emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void TDBGridModel::RenumberRowTexts(const std::function<int(int)>& new_row) {
  std::unordered_map<int, QStringList> kept;
  for (auto& [row, texts] : texts_)
    if (const int to = new_row(row); to >= 0) kept.emplace(to, std::move(texts));
  texts_ = std::move(kept);
}

TDBGridModel::TCellValue TDBGridModel::CheckedCellValue(dataset::TxDbf& table,
                                                        const db::TField& field,
                                                        const TGridColumn& column,
                                                        const QString& typed) const {
  if (column.field_name == kDirection) {
    const std::optional<QString> direction = TypedDirection(typed);
    if (!direction) return {.refusal = DirectionRefusal(column.title)};
    return {.text = *direction};
  }
  if (field.DataType() == db::TFieldType::ftDate ||
      field.DataType() == db::TFieldType::ftDateTime) {
    if (typed.trimmed().isEmpty()) return {};
    const TTypedDate date = ReadTypedDate(typed, true);
    if (!date.IsDate()) return {.refusal = NotADateMessage(typed)};
    return {.date = date.date};
  }
  return {.text = typed, .refusal = TextRefusal(table, &field, typed, column.title)};
}

void TDBGridModel::StoreCellValue(db::TField& field, const TCellValue& value) {
  if (value.date.isValid())
    field.SetAsDateTime(TDateTimePicker::FromQDate(value.date));
  else
    field.SetAsString(value.text.toStdString());
}

void TDBGridModel::ReportLater(const std::string& error) {
  WhenInputIsDone([this, error] {
    if (OnError) OnError(error);
  });
}

void TDBGridModel::RefuseLater(const QString& message) {
  WhenInputIsDone([this, message] { emit EditRefused(message); });
}

void TDBGridModel::WhenInputIsDone(const std::function<void()>& action) {
  // A box shown while the mouse button that started the action is still down finds the
  // pointer held by the grid, and under a real X server it can take no input.
  const auto delay = QGuiApplication::mouseButtons() != Qt::NoButton ? 50 : 0;
  QTimer::singleShot(delay, this, [this, action] {
    if (QGuiApplication::mouseButtons() != Qt::NoButton)
      WhenInputIsDone(action);
    else
      action();
  });
}

}  // namespace xdbf::app
