// The register's four tables as they are stored: their file names, their fields with types and
// widths, and what each field holds. The field names are the ones the register has always had
// and do not say what the fields hold; the window, `reestr --create-tables`, the tests and the
// benchmark take them from here.
#pragma once

#include <cstdint>
#include <span>

namespace xdbf::app {

// --- The documents table, one record per registered document ---
inline constexpr const char* kDocumentsTable = "reestr.shd";
// When the document was entered into the register.
inline constexpr const char* kRegistrationDate = "DATA";
// The number the user gives the document.
inline constexpr const char* kDocumentNumber = "FAMILY";
// kIncoming or kOutgoing.
inline constexpr const char* kDirection = "FOTO4";
inline constexpr const char* kIncoming = "входящий";
inline constexpr const char* kOutgoing = "исходящий";
inline constexpr const char* kDocumentType = "PROPNUM";
// The date by which the document must be executed; empty when none is set.
inline constexpr const char* kControlDate = "TIME";
// The date the document was executed; empty while it is not.
inline constexpr const char* kExecutionDate = "OUTTIME";
inline constexpr const char* kCounterparty = "NAME";
inline constexpr const char* kEmployee = "NAME1";
inline constexpr const char* kSubject = "ADRESS";
inline constexpr const char* kMessageText = "KUDA";
inline constexpr const char* kResolution = "SERPAS";
// The attached file: the path the user picked, then its stored name.
inline constexpr const char* kAttachment = "PASSNUM";
// The register's own number of the document, from the number counter; it names the stored
// attachment and the document's card report.
inline constexpr const char* kRegisterNumber = "NN";
// A second copy of the attachment's name.
inline constexpr const char* kAttachmentCopy = "FOTO1";
// The attached file's extension, which its stored copy keeps.
inline constexpr const char* kAttachmentExtension = "FOTO2";
// Always emptied on save.
inline constexpr const char* kUnusedText = "FOTO3";

// --- The counters, each one record: the next register number ---
// Raised with every new document; the number itself comes from the number counter.
inline constexpr const char* kSaveCounterTable = "lastn.shd";
inline constexpr const char* kNumberCounterTable = "lastnum.shd";
inline constexpr const char* kNextNumber = "PN";

// --- The last search, one record: its text and its kind ---
inline constexpr const char* kLastSearchTable = "pered.shd";
inline constexpr const char* kSearchText = "POL1";
inline constexpr const char* kSearchMode = "POL2";

// Russian, code page 1251: what the register's tables have always carried (level 4).
inline constexpr uint8_t kRegisterLanguageId = 0xC9;

struct TRegisterField {
  const char* name;
  char letter;  // the field type as stored: 'C', 'N' or 'D'
  int size;
};

struct TRegisterTable {
  const char* file_name;
  std::span<const TRegisterField> fields;
  bool is_counter;
};

inline constexpr TRegisterField kDocumentFields[] = {
    {kRegistrationDate, 'D', 8}, {kDocumentNumber, 'C', 20},  {kDirection, 'C', 10},
    {kDocumentType, 'C', 50},    {kControlDate, 'D', 8},      {kExecutionDate, 'D', 8},
    {kCounterparty, 'C', 100},   {kEmployee, 'C', 100},       {kSubject, 'C', 200},
    {kMessageText, 'C', 254},    {kResolution, 'C', 200},     {kAttachment, 'C', 100},
    {kRegisterNumber, 'N', 10},  {kAttachmentCopy, 'C', 100}, {kAttachmentExtension, 'C', 20},
    {kUnusedText, 'C', 20}};
inline constexpr TRegisterField kCounterFields[] = {{kNextNumber, 'N', 10}};
inline constexpr TRegisterField kLastSearchFields[] = {{kSearchText, 'C', 100},
                                                       {kSearchMode, 'C', 50}};

// In the order the window opens them.
inline constexpr TRegisterTable kRegisterLayout[] = {
    {kDocumentsTable, kDocumentFields, false},
    {kSaveCounterTable, kCounterFields, true},
    {kLastSearchTable, kLastSearchFields, false},
    {kNumberCounterTable, kCounterFields, true},
};

}  // namespace xdbf::app
