// Writes the fuzzers' seed corpora: real tables, memo files, index files and expressions of
// the kinds the engine's tests use, made by the engine itself.
//
//   make_fuzz_seeds tests/fuzz/corpus
//
// Each fuzzer's folder (dbf_file, memo, index, expr) is filled anew. The memo and index seeds
// fit the fuzzers' own tables (fuzz_support.h), so make them again when those change.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dbf/dbf_file.h"
#include "dbf/memo_file.h"
#include "fuzz_support.h"
#include "index/index_engine.h"
#include "index/index_file.h"
#include "platform/date_time.h"

namespace xdbf::fuzz {
namespace {

namespace fs = std::filesystem;
using dbf::TDbfFile;
using dbf::TFieldType;
using dbf::TIndexOption;
using dbf::TXBaseVersion;
using Mode = dbf::TPagedFileMode;

// Uses the same language id as the fuzzers' tables, so level-4 seeds share their code page.
constexpr uint8_t kLang1251 = 0xC9;

class SeedFolder {
 public:
  SeedFolder(const fs::path& root, const std::string& name) : path_(root / name) {
    // Deletes everything under root/name before recreating it, so no seed from an earlier run
    // survives.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  void Add(const std::string& name, std::string_view bytes) const {
    WriteFile((path_ / name).string(), bytes);
  }

 private:
  fs::path path_;
};

// Values of every kind the table's fields hold; memo fields get a memo in the memo file.
void AppendFilled(TDbfFile& table, int n) {
  RecordImage record(table);
  // Writes into the builder's buffer by field position, choosing the value by each field's type
  // instead of by name.
  uint8_t* image = record.Image();
  for (int f = 0; f < table.FieldDefs().Count(); ++f) {
    const dbf::TDbfFieldDef& field = table.FieldDefs().Items(f);
    const double number = n * 1234.5 - 1000;
    // n = 0 gives number −1000 and 1990-01-01. n = 3 gives 2703.5 and 2029-04-06, since 15 % 12 =
    // 3 and 33 % 28 = 5.
    const double date = platform::EncodeDate(1990 + n * 13, 1 + n * 5 % 12, 1 + n * 11 % 28);
    switch (field.FieldType()) {
      case TFieldType::ftString: {
        std::string bytes;
        table.Utf8ToText(n == 1 ? "Иванов" : "row " + std::to_string(n), bytes);
        table.WriteFieldValue(f, TFieldType::ftString, bytes.c_str(), image);
        break;
      }
      case TFieldType::ftSmallint:
      case TFieldType::ftInteger:
      case TFieldType::ftLargeint:
      case TFieldType::ftFloat:
        // All whole-number and float field types receive the same double through ftFloat, and the
        // engine converts it to each field's width and kind.
        table.WriteFieldValue(f, TFieldType::ftFloat, &number, image);
        break;
      case TFieldType::ftBCD: {
        // n = 1 gives 12340678. For n up to 3 the value fits comfortably in int.
        const int64_t ten_thousandths = n * 12345678 - 5000;
        table.WriteFieldValue(f, TFieldType::ftBCD, &ten_thousandths, image);
        break;
      }
      case TFieldType::ftDate:
        table.WriteFieldValue(f, TFieldType::ftDate, &date, image);
        break;
      case TFieldType::ftDateTime: {
        // Adds a fraction to the date value, so the stamp is not a whole date.
        const double stamp = date + 0.75;
        table.WriteFieldValue(f, TFieldType::ftDateTime, &stamp, image);
        break;
      }
      case TFieldType::ftBoolean: {
        // Alternates false, true, false, true across the four rows.
        const uint16_t flag = n % 2;
        table.WriteFieldValue(f, TFieldType::ftBoolean, &flag, image);
        break;
      }
      default:
        // Row 2 and tables without a memo file leave the blob field blank. Other rows get a memo
        // of 40n+5 bytes (5, 45 or 125), and the block WriteMemo leaves in block is stored in the
        // field as a 32-bit integer.
        if (field.IsBlob() && table.MemoFile() != nullptr && n != 2) {
          int64_t block = 0;
          table.MemoFile()->WriteMemo(block, 0, std::string(40 * n + 5, 'm'));
          const int32_t stored = static_cast<int32_t>(block);
          table.WriteFieldValue(f, TFieldType::ftInteger, &stored, image);
        }
        break;
    }
  }
  // Each seed table therefore has one deleted record out of four.
  if (n == 3) record.Deleted();
  record.Append();
}

void TableSeeds(const fs::path& root) {
  const SeedFolder seeds(root, "dbf_file");
  struct Layout {
    const char* name;
    TXBaseVersion version;
    uint8_t lang_id;
    std::vector<FieldSpec> fields;
  };
  const std::vector<Layout> layouts = {
      {"level3",
       TXBaseVersion::xBaseIII,
       0,
       {{"NAME", 'C', 12},
        {"NN", 'N', 6},
        {"PRICE", 'N', 9, 2},
        {"DATA", 'D', 8},
        {"FLAG", 'L', 1},
        {"NOTE", 'M', 10}}},
      {"level4",
       TXBaseVersion::xBaseIV,
       kLang1251,
       {{"NAME", 'C', 20},
        {"NN", 'N', 10},
        {"BIG", 'N', 20},
        {"RATE", 'F', 12, 4},
        {"DATA", 'D', 8},
        {"FLAG", 'L', 1},
        {"NOTE", 'M', 10},
        {"PIC", 'B', 10}}},
      {"level7",
       TXBaseVersion::xBaseVII,
       kLang1251,
       {{"NAME", 'C', 16},
        {"ID", '+', 4},
        {"COUNT", 'I', 4},
        {"STAMP", '@', 8},
        {"RATIO", 'O', 8},
        {"NN", 'N', 8, 2},
        {"DATA", 'D', 8},
        {"FLAG", 'L', 1},
        {"NOTE", 'M', 10}}},
      {"foxpro",
       TXBaseVersion::xFoxPro,
       0x03,
       {{"NAME", 'C', 300},
        {"COUNT", 'I', 4},
        {"RATIO", 'B', 8},
        {"STAMP", 'T', 8},
        {"MONEY", 'Y', 8},
        {"DATA", 'D', 8},
        {"FLAG", 'L', 1},
        {"NOTE", 'M', 4}}},
  };
  for (const Layout& layout : layouts) {
    const std::string path = WorkFile(std::string(layout.name) + ".dbf");
    CreateTable(path, layout.version, layout.lang_id, layout.fields);
    {
      auto table = OpenTable(path, Mode::ExclusiveOpen);
      for (int n = 0; n < 4; ++n) AppendFilled(*table, n);
    }
    seeds.Add(std::string(layout.name) + ".dbf", ReadFile(path));
  }
  // The index and expression fuzzers' tables also go into the table fuzzer's corpus.
  BuildIndexTable(WorkFile("index_table.dbf"));
  seeds.Add("index_table.dbf", ReadFile(WorkFile("index_table.dbf")));
  BuildExpressionTable(WorkFile("expression_table.dbf"));
  seeds.Add("expression_table.dbf", ReadFile(WorkFile("expression_table.dbf")));
}

void MemoSeeds(const fs::path& root) {
  const SeedFolder seeds(root, "memo");
  struct Variant {
    MemoDialect dialect;
    int block_size;
  };
  const Variant variants[] = {{MemoDialect::kDbase3, 512}, {MemoDialect::kDbase4, 64},
                              {MemoDialect::kDbase4, 512}, {MemoDialect::kDbase4, 1024},
                              {MemoDialect::kFoxPro, 64},  {MemoDialect::kFoxPro, 512}};
  // Covers a short text, a 700-byte text with a 0x1A byte inside it, six bytes above ASCII, and
  // 1500 bytes, which spans three 512-byte blocks.
  const std::string texts[] = {"short", std::string(700, 'x') + "\x1A" + "after one marker",
                               "\xC8\xE2\xE0\xED\xEE\xE2", std::string(1500, 'y')};
  for (const Variant& v : variants) {
    const bool foxpro = v.dialect == MemoDialect::kFoxPro;
    const std::string base = WorkFile("memo_seed");
    const std::string memo_path = base + (foxpro ? ".fpt" : ".dbt");
    // Removing the old memo file lets BuildMemoTable start an empty one for this dialect and block
    // size.
    std::remove(memo_path.c_str());
    BuildMemoTable(base + ".dbf", v.dialect, v.block_size);
    {
      auto table = OpenTable(base + ".dbf", Mode::ExclusiveOpen);
      for (const std::string& text : texts) {
        int64_t block = 0;
        // The memos are appended after the table's records exist. The file is what gets seeded;
        // the returned block numbers are ignored.
        table->MemoFile()->WriteMemo(block, 0, text);
      }
    }
    const std::string name = std::to_string(static_cast<int>(v.dialect)) + "_" +
                             (foxpro ? "foxpro" : "dbase") + "_" + std::to_string(v.block_size);
    // The seed is the dialect byte followed by the memo file. kDbase4 with 64-byte blocks is named
    // "1_dbase_64" and starts with byte 1.
    seeds.Add(name, std::string(1, static_cast<char>(v.dialect)) + ReadFile(memo_path));
  }
}

void IndexSeeds(const fs::path& root) {
  const SeedFolder seeds(root, "index");
  index::RegisterIndexEngine();
  const std::string table_path = WorkFile("idx_seed.dbf");
  const std::string index_path = WorkFile("idx_seed.mdx");
  struct Tag {
    const char* name;
    const char* expression;
    dbf::TIndexOptions options;
  };
  struct Variant {
    const char* name;
    std::vector<Tag> tags;
    const char* deleted_tag;
  };
  const std::vector<Variant> variants = {
      {"name_only.mdx", {}, nullptr},
      {"many_tags.mdx",
       {{"CODE", "CODE", {TIndexOption::ixUnique}},
        {"NN", "NN", {}},
        {"PRICE", "PRICE", {TIndexOption::ixDescending}},
        {"DATA", "DTOS(DATA)", {}},
        {"MIXED", "UPPER(NAME)+CODE", {}},
        {"DIST", "CODE", {TIndexOption::ixPrimary}}},
       nullptr},
      {"deep.mdx", {{"LONG", "NAME+NAME+NAME+NAME+NAME", {}}}, nullptr},
      {"deleted_tag.mdx",
       {{"CODE", "CODE", {}}, {"NN", "NN", {TIndexOption::ixDescending}}},
       "CODE"},
  };
  for (const Variant& variant : variants) {
    std::remove(index_path.c_str());
    // Each variant starts from a fresh table, and with it a fresh index holding only the NAME tag.
    BuildIndexTable(table_path);
    {
      auto table = OpenTable(table_path, Mode::ExclusiveOpen);
      for (const Tag& tag : variant.tags)
        index::OpenIndexFile(*table, tag.name, tag.expression, true, tag.options);
      if (variant.deleted_tag != nullptr)
        index::ProductionIndexFile(*table)->DeleteTag(variant.deleted_tag);
    }
    // Only the index bytes become the seed; the index fuzzer pairs them with its own table built
    // by the same BuildIndexTable.
    seeds.Add(variant.name, ReadFile(index_path));
  }
}

void ExpressionSeeds(const fs::path& root) {
  const SeedFolder seeds(root, "expr");
  // The expressions name the fields of BuildExpressionTable in mixed case and include wildcard
  // matches, hex literals, overflow, mixed quoting and division by zero.
  static const char* const kExpressions[] = {
      "name",
      "NN",
      "name='Иванов' and flag",
      "name = 'Ив*'",
      "name = '*ВАН*'",
      "UPPER(name) + LOWER(name)",
      "DTOS(data)",
      "DTOS(data) > '2019' or not flag",
      "SUBSTR(name, 2, 3) + STR(nn, 10, 2)",
      "SUBS(name, 1)",
      "STR(price * 100 / 3)",
      "STR(big, 20)",
      "2 * 3 + 4 - (7 / 2)",
      "$1F + $ffffffff",
      "1.5e3 * rate",
      "2147483647 + 1",
      "big + big > 2999999999.5",
      "small <> nn and nn >= 0",
      "'ab' + \"cd\" + 'it''s'",
      "((((nn))))",
      "note",
      "name + note",
      "nn / 0",
      "1 = 1 and (2 = 3 or 4 = 5)",
      "UPPER(name)+STR(nn,10)",
  };
  int n = 0;
  // Files are named expr0 through expr24, one for each of the 25 expressions, and hold the bare
  // text with no terminator.
  for (const char* expression : kExpressions) seeds.Add("expr" + std::to_string(n++), expression);
}

}  // namespace
}  // namespace xdbf::fuzz

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds CORPUS_FOLDER\n");
    // Exits with status 2 unless exactly one argument, the corpus folder, is given.
    return 2;
  }
  const std::filesystem::path root = argv[1];
  xdbf::fuzz::TableSeeds(root);
  xdbf::fuzz::MemoSeeds(root);
  xdbf::fuzz::IndexSeeds(root);
  xdbf::fuzz::ExpressionSeeds(root);
  return 0;
}
