// Statements: the client SQL lexer against SQLite's statement-completeness
// scanner over the same texts (a 1 MiB script of mixed DML with strings,
// comments and quoted names, and one 150-byte OLTP statement).  The lexer
// cuts the text into its word list in a heap whose first 8 KB block lies
// on the stack, as the statement layer calls it.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "qz/charset.h"
#include "qz/clex.h"

namespace {

std::string make_script(size_t bytes) {
  std::string s;
  char line[512];
  for (int i = 0; s.size() < bytes; i++) {
    std::snprintf(line, sizeof line,
                  "-- batch %d\n"
                  "INSERT INTO \"Orders\" (id, name, price, note) VALUES (%d, 'widget ''%d''', %d.50, "
                  "'it''s /* not a comment */'); /* audit %d */\n"
                  "UPDATE stock SET qty = qty - 1, ts = SYSDATE WHERE id = %d AND \"Mode\" <> 'x';\n"
                  "SELECT a.id, b.\"Total\" FROM a JOIN b ON a.id = b.id WHERE a.x >= %d ORDER BY 1;\n"
                  "DELETE FROM log WHERE ts < '2024-01-01' AND kind IN (1, 2, 3);\n",
                  i, i, i, i % 1000, i, i, i);
    s += line;
  }
  return s;
}

const std::string& text_of(int64_t n) {
  static const std::string big = make_script(1 << 20);
  static const std::string oltp =
      "SELECT c_id, c_first, c_middle, c_last, c_balance FROM customer WHERE c_w_id = 1 AND c_d_id = 7 "
      "AND c_last = 'BARBARBAR' ORDER BY c_first  FOR UPDATE;";
  return n == 150 ? oltp : big;
}

void lex_qz(benchmark::State& st) {
  const std::string& text = text_of(st.range(0));
  qzenv env{};
  env.sess_id = -1;
  for (auto _ : st) {
    alignas(8) char area[8192];
    mem_heap* heap = clex_mem_heap_create_fast(&env, sizeof area, area);
    clex_word_lst* list = nullptr;
    if (clex_get_word_lst_with_charset(&env, heap, text.c_str(), PG_UTF8, &list) != 1) st.SkipWithError("lexer failed");
    benchmark::DoNotOptimize(list);
    clex_mem_heap_free(&env, heap);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(text.size()));
}

void lex_sqlite(benchmark::State& st) {
  const std::string& text = text_of(st.range(0));
  for (auto _ : st) {
    int complete = sqlite3_complete(text.c_str());
    benchmark::DoNotOptimize(complete);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK(lex_qz)->Name("lex/qz")->Arg(1048576)->Arg(150);
BENCHMARK(lex_sqlite)->Name("lex/sqlite")->Arg(1048576)->Arg(150);
