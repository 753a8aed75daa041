// A register-shaped table for the tests of shared use, write faults and interrupted writes:
// text, numeric and date fields and a memo, in code page 1251 at level 4, with a production
// index of four tags (character, numeric, descending and distinct).
//
// Every record carries the checksum of its own values (memo included), so a reader can tell a
// record whose parts were written at different times from one written whole, and a version
// that each post raises by one, so the last of several writers can be told apart.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/table_dataset.h"
#include "dataset/table_fixture.h"
#include "dbf/byte_order.h"
#include "dbf/dbf_errors.h"
#include "support/temp_dir.h"

namespace xdbf::stress {

using dataset::TxDbf;

inline constexpr char kTable[] = "reestr.dbf";
inline constexpr char kIndex[] = "reestr.mdx";
inline constexpr char kMemo[] = "reestr.dbt";
// The tags in the order they are made (which is also their order in the file).
inline const std::vector<std::string> kTags = {"NAME", "SUMMA", "DATA", "KOD"};

struct Document {
  std::string kod;   // distinct tag KOD
  std::string name;  // tag NAME
  int64_t cents = 0;
  int days = 0;     // DATA, days since 1899-12-30; descending tag on DTOS(DATA)
  std::string who;  // the process and operation that posted it
  int version = 0;
  std::string memo;

  bool operator==(const Document&) const = default;
};

// One line, tab-separated; no field holds a tab or a line break.
inline std::string ToLine(const Document& d) {
  return d.kod + '\t' + d.name + '\t' + std::to_string(d.cents) + '\t' + std::to_string(d.days) +
         '\t' + d.who + '\t' + std::to_string(d.version) + '\t' + d.memo;
}

inline Document FromLine(std::string_view line) {
  std::vector<std::string> parts(1);
  for (char c : line) {
    if (c == '\t') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  parts.resize(7);
  Document d;
  d.kod = parts[0];
  d.name = parts[1];
  d.cents = std::strtoll(parts[2].c_str(), nullptr, 10);
  d.days = std::atoi(parts[3].c_str());
  d.who = parts[4];
  d.version = std::atoi(parts[5].c_str());
  d.memo = parts[6];
  return d;
}

// For test failure messages.
inline void PrintTo(const Document& d, std::ostream* out) {
  *out << ToLine(d);
}

inline int32_t Checksum(const Document& d) {
  uint32_t h = 2166136261u;
  for (unsigned char c : ToLine(d)) h = (h ^ c) * 16777619u;
  return static_cast<int32_t>(h % 1000000000u);
}

// pad > 0 adds a character field of that width, for tables whose file must outgrow the index.
inline void CreateRegister(const xdbf::testing::TempDir& dir, int pad = 0) {
  std::vector<dataset::testing::FieldLayout> fields = {
      {"KOD", 'C', 8},  {"NAME", 'C', 40}, {"SUMMA", 'N', 12, 2}, {"DATA", 'D', 8},
      {"WHO", 'C', 12}, {"VER", 'N', 8},   {"CHK", 'N', 10},      {"KUDA", 'M', 10}};
  if (pad > 0) fields.push_back({"PRIM", 'C', pad});
  dataset::testing::CreateTable(dir.File(kTable), fields, dbf::TXBaseVersion::xBaseIV,
                                dataset::testing::kLang1251);
}

// Opens the table shared, as the register does.
inline std::unique_ptr<TxDbf> OpenRegister(const xdbf::testing::TempDir& dir) {
  return dataset::testing::OpenDataset(dir, kTable);
}

inline void MakeTags(TxDbf& dataset) {
  dataset.AddTag("NAME", "NAME");
  dataset.AddTag("SUMMA", "SUMMA");
  dataset.AddTag("DATA", "DTOS(DATA)", {dbf::TIndexOption::ixDescending});
  dataset.AddTag("KOD", "KOD", {dbf::TIndexOption::ixPrimary});
}

// Sets every field of the record being edited or inserted, the checksum included.
inline void PutDocument(TxDbf& dataset, const Document& d) {
  dataset.FieldByName("KOD").SetAsString(d.kod);
  dataset.FieldByName("NAME").SetAsString(d.name);
  dataset.FieldByName("SUMMA").SetAsFloat(static_cast<double>(d.cents) / 100.0);
  dataset.FieldByName("DATA").SetAsDateTime(d.days);
  dataset.FieldByName("WHO").SetAsString(d.who);
  dataset.FieldByName("VER").SetAsInteger(d.version);
  dataset.FieldByName("CHK").SetAsInteger(Checksum(d));
  if (dataset.FieldByName("KUDA").AsString() != d.memo)
    dataset.FieldByName("KUDA").SetAsString(d.memo);
  if (db::TField* pad = dataset.FindField("PRIM")) pad->SetAsString(d.who + " " + d.kod);
}

inline Document GetDocument(TxDbf& dataset) {
  Document d;
  d.kod = dataset.FieldByName("KOD").AsString();
  d.name = dataset.FieldByName("NAME").AsString();
  d.cents = std::llround(dataset.FieldByName("SUMMA").AsFloat() * 100.0);
  d.days = static_cast<int>(std::lround(dataset.FieldByName("DATA").AsDateTime()));
  d.who = dataset.FieldByName("WHO").AsString();
  d.version = dataset.FieldByName("VER").AsInteger();
  d.memo = dataset.FieldByName("KUDA").AsString();
  return d;
}

// Whether the current record's checksum matches its values.
inline bool ChecksumHolds(TxDbf& dataset) {
  return dataset.FieldByName("CHK").AsInteger() == Checksum(GetDocument(dataset));
}

// --- Random documents ---

inline std::string RandomName(std::mt19937_64& rng) {
  static const char* const kNames[] = {"Иванов И.И.",   "Петров П.П.",    "ООО \"Ромашка\"",
                                       "Сидорова А.В.", "ЗАО Вектор",     "Smith & Sons Ltd.",
                                       "Кузнецов Н.Н.", "ИП Орлов",       "Abramov",
                                       "Яковлева Е.",   "Бюро переводов", "Zeta GmbH"};
  return std::string(kNames[rng() % std::size(kNames)]) + " " + std::to_string(rng() % 1000);
}

// Lengths that stay in one block, span several, or are empty (block number 0).
inline std::string RandomMemo(std::mt19937_64& rng) {
  static const char* const kWords[] = {"письмо", "договор", "акт",   "счёт",   "ответ",
                                       "letter", "invoice", "копия", "приказ", "N12/4"};
  size_t length = 0;
  switch (rng() % 4) {
    case 0:
      return "";
    case 1:
      length = 1 + rng() % 120;
      break;
    case 2:
      length = 400 + rng() % 400;
      break;
    default:
      length = 900 + rng() % 900;
      break;
  }
  std::string text;
  while (text.size() < length) {
    if (!text.empty()) text += ' ';
    text += kWords[rng() % std::size(kWords)];
  }
  return text;
}

// Codes come from a small space shared by all writers, so the distinct tag refuses some.
inline std::string RandomKod(std::mt19937_64& rng, int space) {
  return "K" + std::to_string(rng() % static_cast<uint64_t>(space));
}

inline Document RandomDocument(std::mt19937_64& rng, int kod_space, std::string who) {
  Document d;
  d.kod = RandomKod(rng, kod_space);
  d.name = RandomName(rng);
  d.cents = static_cast<int64_t>(rng() % 100000000);
  d.days = 43000 + static_cast<int>(rng() % 3000);
  d.who = std::move(who);
  d.version = 1;
  d.memo = RandomMemo(rng);
  return d;
}

// --- Files ---

// The record count word of the table header.
inline int64_t HeaderRecordCount(const std::string& table_path) {
  const std::string bytes = dataset::testing::ReadFileBytes(table_path);
  if (bytes.size() < 8) return -1;
  return dbf::GetLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4);
}

// Whether a handle other than this process's own (none is open here) holds a lock on any byte
// of the range; length 0 reaches to the end of all offsets. Asks without locking.
inline bool LockedByOther(const std::string& path, uint64_t offset, uint64_t length) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = static_cast<off_t>(offset);
  probe.l_len = static_cast<off_t>(length);
  const bool locked = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

// Lines appended with one write each, so that what was written survives the writer's death.
class ReportFile {
 public:
  explicit ReportFile(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}
  ~ReportFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  void Line(const std::string& text) {
    const std::string line = text + '\n';
    size_t done = 0;
    while (fd_ >= 0 && done < line.size()) {
      ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
};

inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string bytes = dataset::testing::ReadFileBytes(path), line;
  for (char c : bytes) {
    if (c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

inline int EnvInt(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  const int value = std::atoi(text);
  return value > 0 ? value : fallback;
}

}  // namespace xdbf::stress
