// Whether a text can be stored in a field of the register's table as the user typed it: every
// character must exist in the table's code page, and the stored bytes must fit the field. The
// panel's save and the grid's cell edits ask here, so that both refuse the same texts with the
// same words.
#pragma once

#include <QString>
#include <optional>

namespace xdbf::db {
class TField;
}
namespace xdbf::dataset {
class TxDbf;
}

namespace xdbf::app {

// Why the text cannot be stored in the field (named by its caption on the screen), as the user
// reads it; nothing when it can. A missing field only has its characters checked.
std::optional<QString> TextRefusal(dataset::TxDbf& table, const db::TField* field,
                                   const QString& text, const QString& caption);

// The register's direction (kIncoming or kOutgoing) a typed text names, letter case aside;
// nothing for any other text.
std::optional<QString> TypedDirection(const QString& text);
// What the user is told when a typed direction is neither of the two.
QString DirectionRefusal(const QString& caption);

}  // namespace xdbf::app
