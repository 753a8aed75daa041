// An expression from the input, compiled against a small table with a field of every level-4
// type: as a dataset filter in each text mode and letter-case setting, evaluated on every
// record, and as an index key. A key that compiles is built into a real tag, which the index
// check must then find sound.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf_file.h"
#include "expr/dbf_parser.h"
#include "fuzz_support.h"
#include "index/index_check.h"
#include "index/index_engine.h"
#include "index/index_file.h"
#include "index/key_expression.h"
#include "platform/exceptions.h"

namespace xdbf::fuzz {
namespace {

using dbf::TDbfFile;
using Mode = dbf::TPagedFileMode;

struct Fixture {
  std::string table_path = WorkFile("expr.dbf");
  std::string tag_table_path = WorkFile("tag.dbf");
  std::string tag_index_path = WorkFile("tag.mdx");
  std::string tag_memo_path = WorkFile("tag.dbt");
  std::string table_bytes;
  std::string memo_bytes;
  std::unique_ptr<TDbfFile> table;
  std::vector<std::vector<uint8_t>> records;
};

Fixture& TheFixture() {
  static Fixture fixture = [] {
    index::RegisterIndexEngine();
    Fixture made;
    BuildExpressionTable(made.table_path);
    made.table_bytes = ReadFile(made.table_path);
    made.memo_bytes = ReadFile(WorkFile("expr.dbt"));
    made.table = std::make_unique<TDbfFile>();
    made.table->SetFileName(made.table_path);
    made.table->SetMode(Mode::ReadOnly);
    made.table->Open();
    for (int64_t r = 1; r <= made.table->RecordCount(); ++r) {
      made.records.emplace_back(made.table->RecordSize());
      made.table->ReadRecord(r, made.records.back().data());
    }
    return made;
  }();
  return fixture;
}

// Folds a value into a sum the compiler cannot drop, reading exactly the bytes it claims.
uint64_t Consume(expr::TExprType type, int length, const char* value) {
  uint64_t sum = 0;
  auto add = [&sum](const void* bytes, size_t n) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < n; ++i) sum = sum * 31 + p[i];
  };
  switch (type) {
    case expr::TExprType::xtString:
      add(value, length >= 0 ? static_cast<size_t>(length) : std::strlen(value));
      break;
    case expr::TExprType::xtBoolean:
      add(value, 1);
      break;
    case expr::TExprType::xtInteger:
      add(value, 4);
      break;
    default:
      add(value, 8);
      break;
  }
  return sum;
}

volatile uint64_t g_sink = 0;

void EvaluateAsFilter(Fixture& fixture, std::string_view text) {
  struct Setting {
    expr::TextFieldMode mode;
    bool partial;
    bool case_insensitive;
  };
  static constexpr Setting kSettings[] = {
      {expr::TextFieldMode::tfRaw, false, true},
      {expr::TextFieldMode::tfConvertedTrimmed, true, false},
      {expr::TextFieldMode::tfConverted, true, true},
  };
  for (const Setting& setting : kSettings) {
    expr::TDbfParser parser(*fixture.table);
    parser.SetTextFieldMode(setting.mode);
    parser.SetPartialCompare(setting.partial);
    parser.SetCaseInsensitive(setting.case_insensitive);
    try {
      parser.Prepare(text);
    } catch (const platform::Exception&) {
      return;  // the language refuses the text whatever the setting
    }
    for (const std::vector<uint8_t>& record : fixture.records) {
      try {
        const char* value = parser.EvaluateRecord(record.data());
        g_sink = g_sink + Consume(parser.ResultType(), parser.ResultLength(), value);
      } catch (const platform::Exception&) {
        // Division by zero, a value too long: they end one evaluation only.
      }
    }
  }
}

// Answers whether the text makes a key.
bool EvaluateAsKey(Fixture& fixture, const std::string& text) {
  std::unique_ptr<index::TKeyExpression> key = index::MakeKeyExpression(*fixture.table);
  try {
    key->Prepare(text);
  } catch (const platform::Exception&) {
    return false;
  }
  const bool numeric = key->ResultKind() != index::TKeyExpression::TResultKind::kText;
  const index::TKeyForm form{numeric ? 'N' : 'C', numeric ? 12 : key->KeyResultLength(), true,
                             fixture.table->UseCodePage()};
  std::array<uint8_t, index::kKeyBufferSize> built{};
  std::string scratch;
  for (const std::vector<uint8_t>& record : fixture.records) {
    try {
      index::BuildRecordKey(*key, form, record.data(), built.data(), scratch);
    } catch (const platform::Exception&) {
      return false;
    }
  }
  return true;
}

void BuildTag(Fixture& fixture, const std::string& text) {
  WriteFile(fixture.tag_table_path, fixture.table_bytes);
  WriteFile(fixture.tag_memo_path, fixture.memo_bytes);
  std::remove(fixture.tag_index_path.c_str());
  TDbfFile table;
  table.SetFileName(fixture.tag_table_path);
  table.SetMode(Mode::ExclusiveOpen);
  table.Open();
  index::TIndexFile* file = nullptr;
  try {
    // An empty text makes no tag.
    file = index::OpenIndexFile(table, "FUZZ", text, true, {});
  } catch (const platform::Exception&) {
    return;  // a key that compiles may still be refused as a tag (a date key, say)
  }
  if (file == nullptr) return;
  file->UseTag("FUZZ");
  file->MoveFirst();
  while (file->MoveNext()) file->RecordNumber();
  const index::TIndexCheck check = index::CheckIndexFile(table, fixture.tag_index_path);
  if (!check.ok()) {
    std::string problems;
    for (const std::string& p : check.problems) problems += p + "; ";
    for (const auto& tag : check.tags)
      for (const std::string& p : tag.problems) problems += p + "; ";
    Fail("a tag built from '" + text + "' fails the index check: " + problems);
  }
}

}  // namespace
}  // namespace xdbf::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace xdbf::fuzz;
  Fixture& fixture = TheFixture();
  const std::string text(reinterpret_cast<const char*>(data), size);
  EvaluateAsFilter(fixture, text);
  if (EvaluateAsKey(fixture, text)) BuildTag(fixture, text);
  return 0;
}
