// Damaged files against every command, as a careful tester tries them: a register-shaped table
// (memos, a production index of three tags, deleted records) is damaged one way at a time, and
// each command runs on a fresh copy. What must hold for every run:
//   - the program ends by itself (no crash) within the time limit;
//   - a read that exits 0 prints what it prints for the undamaged table;
//   - a write that exits 0 leaves records that read as the same write leaves the undamaged
//     table, and a tag walk that agrees with them when it is allowed to succeed;
//   - a write that fails leaves every file as it found it, byte for byte.
// XDBF_PROBE_KINDS=text runs only the kinds whose name contains the text.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "xdbf_run.h"

namespace xdbf::tool {
namespace {

using nlohmann::json;

// Builds one register-shaped table per suite, then for each damage kind changes bytes in copies of
// its three files and runs every command on a fresh copy, collecting faults into a single report.
// Data flows from SetUpTestSuite into fixture_, through Load into Files, through a Damage's apply,
// through Store into a TempDir, and into RunIn under a time limit. Each run's output is then
// judged against baselines taken from the same command on the undamaged files. Put, Get and Cut
// stay inside the buffer, so a damage aimed past a file's end does nothing instead of reading or
// writing beyond it.
constexpr int kRecords = 400;
// RunIn kills a child past this limit; the fault text "still running after 20 s" repeats the
// number, so the two must change together.
constexpr auto kTimeLimit = std::chrono::seconds(20);
// Fields KOD:C:10 NAME:C:40 SUMMA:N:12:2 DATA:D NOTE:M at level 4.
constexpr size_t kHeaderLength = 32 + 5 * 32 + 1;
// A deletion flag byte plus the five field widths, 81 bytes in all; with the 193-byte header,
// zero-based record k starts at 193 + 81 * k.
constexpr size_t kRecordLength = 1 + 10 + 40 + 12 + 8 + 10;
constexpr size_t kDescriptor = 32;  // descriptor k starts at 32 + 32 * k
// Zero-based field positions in the order the table is created: KOD 0, NAME 1, SUMMA 2, DATA 3,
// NOTE 4.
constexpr size_t kNoteField = 4;
constexpr size_t kNameField = 1;
constexpr size_t kSummaField = 2;
// The first tag descriptor of the .mdx and the header page it names.
constexpr size_t kFirstTagDescriptor = 544;

// The three files of the table as bytes; a file that is absent is not written back.
struct Files {
  std::string table, memo, index;
  // Store reads these flags, not emptiness: a cleared string whose flag is still true is written
  // back as an empty file.
  bool has_memo = true, has_index = true;
};

// The name feeds both the XDBF_PROBE_KINDS filter and every fault message; apply changes a Files
// copy in place.
struct Damage {
  std::string name;
  std::function<void(Files&)> apply;
  // The damage changes what the file truly says (a field's type, a record's bytes): reads of
  // it are not compared with the undamaged table, only judged for crashes and time.
  bool faithful = false;
};

// Writes only when the whole width fits, so damage to a file that is already shorter is skipped;
// Get returns 0 in the same case.
void Put(std::string& bytes, size_t at, uint32_t value, int width) {
  if (at + static_cast<size_t>(width) <= bytes.size()) PutLE(bytes, at, value, width);
}
uint32_t Get(const std::string& bytes, size_t at, int width) {
  return at + static_cast<size_t>(width) <= bytes.size() ? GetLE(bytes, at, width) : 0;
}
// Only shortens; a length at or above the size leaves the bytes untouched.
void Cut(std::string& bytes, size_t length) {
  if (bytes.size() > length) bytes.resize(length);
}

// The first leaf of the first tag: the page its root descends to along first entries.
size_t FirstLeafOffset(const std::string& mdx) {
  // Page numbers times 512 give byte offsets: the descriptor names the tag header page, and the
  // header's first word names the root page.
  size_t tag = Get(mdx, kFirstTagDescriptor, 4) * 512ull;
  size_t node = Get(mdx, tag, 4) * 512ull;
  // The depth cap and the bound on node stop the walk on damaged pointers that loop or leave the
  // file.
  for (int depth = 0; depth < 8 && node + 12 < mdx.size(); ++depth) {
    const uint32_t count = Get(mdx, node, 4);
    const uint32_t entry_length = Get(mdx, tag + 18, 2);
    // A branch holds one entry more than its key count: its last child has no key.
    const uint32_t last_pointer = Get(mdx, node + 8 + count * entry_length, 4);
    // A zero pointer after the last key marks a leaf; otherwise descend through the first entry's
    // pointer at node + 8.
    if (last_pointer == 0) return node;
    node = Get(mdx, node + 8, 4) * 512ull;
  }
  // If the walk ran out, this may be a branch or an offset past the end, where Put then does
  // nothing.
  return node;
}

std::vector<Damage> Damages() {
  std::vector<Damage> kinds;
  // The helpers capture kinds by reference and are called only before Damages returns; each routes
  // its function to one of the three files and prefixes the name.
  auto table = [&](std::string name, std::function<void(std::string&)> f) {
    kinds.push_back({"table " + name, [f](Files& files) { f(files.table); }});
  };
  auto memo = [&](std::string name, std::function<void(std::string&)> f) {
    kinds.push_back({"memo " + name, [f](Files& files) { f(files.memo); }});
  };
  auto index = [&](std::string name, std::function<void(std::string&)> f) {
    kinds.push_back({"index " + name, [f](Files& files) { f(files.index); }});
  };
  // Reads the value at an offset, passes it through f and writes it back at the same width.
  auto word = [](size_t at, int width, std::function<uint32_t(uint32_t)> f) {
    return [=](std::string& b) { Put(b, at, f(Get(b, at, width)), width); };
  };
  auto set = [](uint32_t v) { return [v](uint32_t) { return v; }; };
  // The cast wraps: add(-1) on a stored 0 yields 0xFFFFFFFF.
  auto add = [](int64_t d) { return [d](uint32_t x) { return static_cast<uint32_t>(x + d); }; };

  // The table header.
  for (uint32_t v : {0x00u, 0x03u, 0x8Bu - 0x80u, 0xFFu})
    table("version byte " + std::to_string(v), word(0, 1, set(v)));
  // The record count sits at offset 4; with 400 records, +1 claims 401, one more than the file
  // holds.
  for (int64_t d : {1, -1, 1000}) table("count word " + std::to_string(d), word(4, 4, add(d)));
  for (uint32_t v : {0u, 0xFFFFFFFFu})
    table("count word =" + std::to_string(v), word(4, 4, set(v)));
  // The header length at offset 8 is 193; ±32 shifts the record start by a whole descriptor.
  for (int64_t d : {1, -1, 32, -32})
    table("header length " + std::to_string(d), word(8, 2, add(d)));
  for (uint32_t v : {0u, 33u, 0xFFFFu})
    table("header length =" + std::to_string(v), word(8, 2, set(v)));
  for (int64_t d : {1, -1}) table("record length " + std::to_string(d), word(10, 2, add(d)));
  for (uint32_t v : {0u, 1u, 0xFFFFu})
    table("record length =" + std::to_string(v), word(10, 2, set(v)));
  // Clearing the flag keeps Store from writing the index, so the fresh folder has no .mdx at all.
  kinds.push_back({"index missing", [](Files& files) {
                     files.has_index = false;
                     files.index.clear();
                   }});

  // The field descriptors.
  auto field = [&](size_t f, size_t at) { return 32 + kDescriptor * f + at; };
  table("memo field typed C", word(field(kNoteField, 11), 1, set('C')));
  table("name field typed X", word(field(kNameField, 11), 1, set('X')));
  table("summa field typed C", word(field(kSummaField, 11), 1, set('C')));
  // kinds.back() is the SUMMA retype, so only that entry of the three is marked faithful.
  kinds.back().faithful = true;
  for (uint32_t v : {0u, 39u, 41u, 255u})
    table("name length =" + std::to_string(v), word(field(kNameField, 16), 1, set(v)));
  table("summa decimals 20", word(field(kSummaField, 17), 1, set(20)));
  table("name field nameless", word(field(kNameField, 0), 1, set(0)));
  // Byte 192, just after the last descriptor, is the one that ends the descriptor list.
  table("no descriptor terminator", word(kHeaderLength - 1, 1, set(' ')));

  // The records.
  table("cut inside a record", [](std::string& b) { Cut(b, b.size() - 41); });
  // Keeps only the header while the count still claims 400 records.
  table("cut after the header", [](std::string& b) { Cut(b, kHeaderLength); });
  table("cut inside the header", [](std::string& b) { Cut(b, 100); });
  table("cut to nothing", [](std::string& b) { b.clear(); });
  table("garbage after the records", [](std::string& b) { b += std::string(40, 'Z'); });
  table("no end marker", [](std::string& b) {
    if (!b.empty() && b.back() == 0x1A) b.pop_back();
  });
  // Record 3 is zero-based index 2: byte 193 + 162 = 355, its deletion flag.
  table("record 3 flag X", word(kHeaderLength + 2 * kRecordLength, 1, set('X')));
  kinds.back().faithful = true;
  table("record 3 zeroed", [](std::string& b) {
    const size_t at = kHeaderLength + 2 * kRecordLength;
    if (at + kRecordLength <= b.size()) b.replace(at, kRecordLength, kRecordLength, '\0');
  });
  kinds.back().faithful = true;

  // The memo file.
  for (uint32_t v : {0u, 1u, 2u, 3u, 0x7FFFFFFFu})
    memo("next free =" + std::to_string(v), word(0, 4, set(v)));
  memo("next free one short", word(0, 4, add(-1)));
  for (uint32_t v : {0u, 1u, 64u, 256u, 513u, 1024u, 65535u})
    memo("block length =" + std::to_string(v), word(20, 2, set(v)));
  memo("cut to half", [](std::string& b) { Cut(b, b.size() / 2); });
  memo("cut to the header", [](std::string& b) { Cut(b, 512); });
  memo("cut inside the header", [](std::string& b) { Cut(b, 100); });
  // The first memo block begins at byte 512, right after the part "cut to the header" keeps; its
  // length word is at 516.
  memo("first memo's block header", word(512, 4, set(0x41414141)));
  memo("first memo's length huge", word(516, 4, set(0x7FFFFFF0)));
  memo("first memo's length short", word(516, 4, set(3)));
  kinds.push_back({"memo missing", [](Files& files) {
                     files.has_memo = false;
                     files.memo.clear();
                   }});

  // The index file header.
  for (uint32_t v : {0u, 9u}) index("version =" + std::to_string(v), word(0, 1, set(v)));
  for (uint32_t v : {0u, 1u, 0xFFFFu})
    index("block pages =" + std::to_string(v), word(20, 2, set(v)));
  for (uint32_t v : {0u, 512u, 0xFFFFu})
    index("block bytes =" + std::to_string(v), word(22, 2, set(v)));
  for (uint32_t v : {0u, 47u, 255u})
    index("tags in use =" + std::to_string(v), word(28, 2, set(v)));
  index("descriptor size 0", word(26, 1, set(0)));
  for (uint32_t v : {0u, 1u, 4u, 0x7FFFFFFFu})
    index("page count =" + std::to_string(v), word(32, 4, set(v)));
  for (uint32_t v : {1u, 4u, 0x7FFFFFFFu})
    index("free list =" + std::to_string(v), word(36, 4, set(v)));
  // Points the free list at a page that holds live keys, so a writer taking a free node would
  // reuse it.
  index("free list at a used node",
        [](std::string& b) { Put(b, 36, static_cast<uint32_t>(FirstLeafOffset(b) / 512), 4); });

  // A tag descriptor and its header.
  for (uint32_t v : {0u, 1u, 0x7FFFFFFFu})
    index("tag pointer =" + std::to_string(v), word(kFirstTagDescriptor, 4, set(v)));
  // Makes the descriptor name the root page as if it were the tag header.
  index("tag pointer at its root", [](std::string& b) {
    const size_t tag = Get(b, kFirstTagDescriptor, 4) * 512ull;
    Put(b, kFirstTagDescriptor, Get(b, tag, 4), 4);
  });
  // Applies f to a field of the first tag's header page, at the offset given.
  auto tag_header = [&](std::string name, size_t at, int width,
                        std::function<uint32_t(uint32_t)> f) {
    index("tag " + name, [=](std::string& b) {
      const size_t tag = Get(b, kFirstTagDescriptor, 4) * 512ull;
      Put(b, tag + at, f(Get(b, tag + at, width)), width);
    });
  };
  for (uint32_t v : {0u, 1u, 0x7FFFFFFFu}) tag_header("root =" + std::to_string(v), 0, 4, set(v));
  // Sets the root to the header's own page, so the tag header is read as its root node.
  index("tag root at its own header", [](std::string& b) {
    const uint32_t tag = Get(b, kFirstTagDescriptor, 4);
    Put(b, tag * 512ull, tag, 4);
  });
  for (uint32_t v : {0u, 1u, 0xFFFFu})
    tag_header("key length =" + std::to_string(v), 12, 2, set(v));
  tag_header("key length +1", 12, 2, add(1));
  tag_header("key length -1", 12, 2, add(-1));
  for (uint32_t v : {0u, 0xFFFFu}) tag_header("max keys =" + std::to_string(v), 14, 2, set(v));
  for (uint32_t v : {0u, 0xFFFFu}) tag_header("entry length =" + std::to_string(v), 18, 2, set(v));
  tag_header("entry length +4", 18, 2, add(4));
  tag_header("key type =X", 9, 1, set('X'));
  tag_header("expression garbage", 24, 4, set(0x29292929));

  // Nodes.
  index("first leaf count huge", [](std::string& b) { Put(b, FirstLeafOffset(b), 0xFFFF, 4); });
  index("first leaf count 0", [](std::string& b) { Put(b, FirstLeafOffset(b), 0, 4); });
  // Swaps only the key bytes of the first two entries and leaves their record pointers, so the
  // leaf's keys fall out of order; the guard skips this when the second entry would pass the end.
  index("first leaf keys swapped", [](std::string& b) {
    const size_t leaf = FirstLeafOffset(b);
    const size_t tag = Get(b, kFirstTagDescriptor, 4) * 512ull;
    const size_t entry = Get(b, tag + 18, 2);
    const size_t key = Get(b, tag + 12, 2);
    if (entry == 0 || leaf + 8 + 2 * entry > b.size()) return;
    std::string first = b.substr(leaf + 8 + 4, key);
    b.replace(leaf + 8 + 4, key, b.substr(leaf + 8 + entry + 4, key));
    b.replace(leaf + 8 + entry + 4, key, first);
  });
  // The first entry's record pointer is at leaf + 8.
  index("first leaf record 0", [](std::string& b) { Put(b, FirstLeafOffset(b) + 8, 0, 4); });
  index("first leaf record huge",
        [](std::string& b) { Put(b, FirstLeafOffset(b) + 8, 0x7FFFFFFF, 4); });
  index("cut to half", [](std::string& b) { Cut(b, b.size() / 2); });
  // 2048 bytes keeps four 512-byte pages.
  index("cut to the header", [](std::string& b) { Cut(b, 2048); });
  index("cut inside the header", [](std::string& b) { Cut(b, 600); });
  return kinds;
}

// kRead output is compared with the undamaged run, kLooked runs are judged only for crashes and
// time, and kWrite runs are judged by the files and records they leave.
enum class Kind { kRead, kLooked, kWrite };

struct Command {
  std::string name;
  std::vector<std::string> args;  // "T" stands for the table
  Kind kind;
  std::string input;
};

const std::string kNewRecord = json{{"kod", "N-1"},
                                    {"name", "Новый документ"},
                                    {"summa", 12.5},
                                    {"data", "2026-12-17"},
                                    {"note", "Заметка нового документа"}}
                                   .dump() +
                               "\n";

// Each entry runs once per damage kind, on its own fresh copy.
std::vector<Command> Commands() {
  return {
      {"dump", {"dump", "--deleted", "T"}, Kind::kRead, ""},
      {"dump live", {"dump", "T"}, Kind::kRead, ""},
      {"count", {"count", "--deleted", "T"}, Kind::kRead, ""},
      {"dump by NAME", {"dump", "--index", "NAME", "T"}, Kind::kRead, ""},
      {"dump by SUMMA", {"dump", "--index", "SUMMA", "T"}, Kind::kRead, ""},
      {"info", {"info", "T"}, Kind::kLooked, ""},
      {"check", {"check", "T"}, Kind::kLooked, ""},
      {"set memo", {"set", "T", "7", "NOTE=" + std::string(700, 'n')}, Kind::kWrite, ""},
      {"set name", {"set", "T", "13", "NAME=Исправлено"}, Kind::kWrite, ""},
      {"append", {"append", "T"}, Kind::kWrite, kNewRecord},
      {"delete", {"delete", "T", "5"}, Kind::kWrite, ""},
      {"pack", {"pack", "T"}, Kind::kWrite, ""},
      {"reindex", {"reindex", "T"}, Kind::kWrite, ""},
  };
}

class HostileProbe : public ::testing::Test {
 protected:
  // (i * 37) % 400 gives each record a distinct name, since 37 and 400 share no factor, and puts
  // NAME order out of record order; i % 8 < 3 puts notes on 150 of 400 records, padded with 0, 400
  // or 800 extra bytes.
  static void SetUpTestSuite() {
    fixture_ = new xdbf::testing::TempDir();
    const std::string t = fixture_->File("t.dbf");
    Must({"create", "--codepage", "1251", t, "KOD:C:10", "NAME:C:40", "SUMMA:N:12:2", "DATA:D",
          "NOTE:M"});
    std::string input;
    for (int i = 0; i < kRecords; ++i) {
      json record = {{"kod", "K-" + std::to_string(i)},
                     {"name", "Документ " + std::to_string((i * 37) % kRecords)},
                     {"summa", (i * 91 % 1000) / 4.0},
                     {"data", "2026-" + std::string(i % 12 < 9 ? "0" : "") +
                                  std::to_string(i % 12 + 1) + "-1" + std::to_string(i % 9)}};
      // Memos of one to three blocks on a little over a third of the records.
      if (i % 8 < 3)
        record["note"] = "Заметка " + std::to_string(i) + std::string(i % 3 * 400, 'm');
      input += record.dump() + "\n";
    }
    Must({"append", t}, input);
    Must({"index", t, "NAME", "name"});
    Must({"index", t, "SUMMA", "str(summa,12,2)+kod"});
    Must({"index", t, "DATA", "dtos(data)"});
    // Deletes records 20, 24 and on up to 396: 95 of them.
    for (int r = 20; r < kRecords; r += 4) Must({"delete", t, std::to_string(r)});
  }
  static void TearDownTestSuite() {
    delete fixture_;
    fixture_ = nullptr;
  }

  // Runs xdbf in dir with the table named t.dbf there; kills it past the time limit.
  static Result RunIn(const std::string& dir, std::vector<std::string> args,
                      const std::string& input, bool* timed_out = nullptr) {
    // Swaps each "T" for the copy's table path.
    for (std::string& arg : args)
      if (arg == "T") arg = dir + "/t.dbf";
    WriteFileBytes(dir + "/.in", input);
    const pid_t pid = Start(args, dir + "/.in", dir + "/.out", dir + "/.err");
    const auto give_up = std::chrono::steady_clock::now() + kTimeLimit;
    int status = 0;
    bool late = false;
    // Polls every 5 ms; past the limit it sends SIGKILL once and keeps polling until the child is
    // reaped.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > give_up && !late) {
        late = true;
        kill(pid, SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (timed_out != nullptr) *timed_out = late;
    Result result;
    // A signal death gives -1; a timed-out run is also killed, so callers test timed_out before
    // status.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadFileBytes(dir + "/.out");
    result.err = ReadFileBytes(dir + "/.err");
    std::filesystem::remove(dir + "/.in");
    std::filesystem::remove(dir + "/.out");
    std::filesystem::remove(dir + "/.err");
    return result;
  }

  // The arguments already hold full paths; scratch holds only the three stream files.
  static void Must(const std::vector<std::string>& args, const std::string& input = "") {
    xdbf::testing::TempDir scratch;
    std::vector<std::string> full = args;
    WriteFileBytes(scratch.File("in"), input);
    const pid_t pid = Start(full, scratch.File("in"), scratch.File("out"), scratch.File("err"));
    ASSERT_EQ(Wait(pid), 0) << ReadFileBytes(scratch.File("err"));
  }

  // Each side file's presence sets its flag, so a command that deleted one shows up in
  // Differences.
  static Files Load(const std::string& dir) {
    Files files;
    files.table = ReadFileBytes(dir + "/t.dbf");
    files.has_memo = std::filesystem::exists(dir + "/t.dbt");
    files.has_index = std::filesystem::exists(dir + "/t.mdx");
    if (files.has_memo) files.memo = ReadFileBytes(dir + "/t.dbt");
    if (files.has_index) files.index = ReadFileBytes(dir + "/t.mdx");
    return files;
  }

  static void Store(const Files& files, const std::string& dir) {
    WriteFileBytes(dir + "/t.dbf", files.table);
    if (files.has_memo) WriteFileBytes(dir + "/t.dbt", files.memo);
    if (files.has_index) WriteFileBytes(dir + "/t.mdx", files.index);
  }

  // Lives between SetUpTestSuite and TearDownTestSuite; the test reads it in between.
  static inline xdbf::testing::TempDir* fixture_ = nullptr;
};

// What a run left in its folder, with the side files that are empty when idle left out.
std::string Differences(const Files& before, const Files& after) {
  std::string found;
  // The presence flags are compared too, so a removed or newly created memo or index counts as a
  // change.
  if (after.table != before.table) found += " table changed;";
  if (after.has_memo != before.has_memo || after.memo != before.memo) found += " memo changed;";
  if (after.has_index != before.has_index || after.index != before.index)
    found += " index changed;";
  return found;
}

TEST_F(HostileProbe, NoCommandDestroysDataOrPrintsWrongDataOnADamagedTable) {
  const Files good = Load(fixture_->Path());
  const std::vector<Command> commands = Commands();

  // What each command gives on the undamaged table: a read's output, a write's records and
  // NAME order afterwards.
  std::vector<std::string> expected_out(commands.size()), expected_records(commands.size()),
      expected_order(commands.size());
  // Every command must succeed on the undamaged copy; writes also record the full dump and the
  // NAME walk they leave.
  for (size_t c = 0; c < commands.size(); ++c) {
    xdbf::testing::TempDir dir;
    Store(good, dir.Path());
    const Result result = RunIn(dir.Path(), commands[c].args, commands[c].input);
    ASSERT_EQ(result.status, 0) << commands[c].name << ": " << result.err;
    expected_out[c] = result.out;
    if (commands[c].kind != Kind::kWrite) continue;
    expected_records[c] = RunIn(dir.Path(), {"dump", "--deleted", "T"}, "").out;
    expected_order[c] = RunIn(dir.Path(), {"dump", "--index", "NAME", "T"}, "").out;
  }

  const char* only = std::getenv("XDBF_PROBE_KINDS");
  std::vector<std::string> faults;
  int runs = 0;
  for (const Damage& damage : Damages()) {
    // A plain substring match: "memo" also selects "memo field typed C".
    if (only != nullptr && damage.name.find(only) == std::string::npos) continue;
    Files damaged = good;
    damage.apply(damaged);
    bool warned_before = false;
    {
      xdbf::testing::TempDir dir;
      Store(damaged, dir.Path());
      // A damaged copy whose full dump already fails marks damage the reader warns of before any
      // write.
      warned_before = RunIn(dir.Path(), {"dump", "--deleted", "T"}, "").status != 0;
    }
    for (size_t c = 0; c < commands.size(); ++c) {
      const Command& command = commands[c];
      // A new folder per command, so one write's changes never reach the next command.
      xdbf::testing::TempDir dir;
      Store(damaged, dir.Path());
      bool timed_out = false;
      const Result result = RunIn(dir.Path(), command.args, command.input, &timed_out);
      ++runs;
      const std::string where = damage.name + " / " + command.name + ": ";
      // Checked before status, since a killed run also reports -1.
      if (timed_out) {
        faults.push_back(where + "still running after 20 s");
        continue;
      }
      if (result.status < 0) {
        faults.push_back(where + "crashed");
        continue;
      }
      if (command.kind == Kind::kLooked) continue;
      if (command.kind == Kind::kRead) {
        // A nonzero exit is an accepted way to report damage; only exit 0 with other output is a
        // fault.
        if (!damage.faithful && result.status == 0 && result.out != expected_out[c])
          faults.push_back(where + "printed other data with exit 0");
        continue;
      }
      if (result.status != 0) {
        const std::string changed = Differences(damaged, Load(dir.Path()));
        if (!changed.empty()) {
          // Quotes the first line of stderr with the list of files changed.
          const std::string message = result.err.substr(0, result.err.find('\n'));
          faults.push_back(where + "refused (" + message + ") but" + changed);
        }
        continue;
      }
      // A write that succeeded: the records read as the same write leaves them in the
      // undamaged table; damage the reader still warns of must have been there before.
      const Result records = RunIn(dir.Path(), {"dump", "--deleted", "T"}, "");
      if (records.status != 0) {
        // Allowed only when the damaged table already failed to dump before the write.
        if (!warned_before)
          faults.push_back(where + "exit 0, then the records do not read (dump status " +
                           std::to_string(records.status) + ")");
        continue;
      }
      if (damage.faithful) continue;
      if (records.out != expected_records[c]) {
        faults.push_back(where + "exit 0, then the records read otherwise");
        continue;
      }
      const Result order = RunIn(dir.Path(), {"dump", "--index", "NAME", "T"}, "");
      // A failing NAME walk is accepted; only a walk that succeeds in another order is a fault.
      if (order.status == 0 && order.out != expected_order[c])
        faults.push_back(where + "exit 0, then the NAME tag walks otherwise");
    }
  }
  std::string report;
  for (const std::string& fault : faults) report += "  " + fault + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " of " << runs << " runs failed:\n" << report;
  // Guards against a filter that matches no damage kind, which would otherwise pass with no runs.
  EXPECT_GT(runs, 0);
}

}  // namespace
}  // namespace xdbf::tool
