// Fetch: the client's CPU to read a result of 1,000,000 rows of (INT,
// VARCHAR(20) of 1..20 bytes, DEC(18,4), TIMESTAMP(6)) into int32,
// char[21], char[24] (the decimal as text) and a timestamp structure.
//
//   fetch_cpu/qz            rowset 1,000, column-wise, from the test peer
//                           (qzpeer, a child process; its demo store in
//                           batch form)
//   fetch_cpu/libpq         PQexecParams with binary results, values
//                           converted here
//   fetch_cpu/libpq_single  single-row mode, text results parsed
//   fetch_cpu/psqlodbc      unixODBC with the "PostgreSQL Unicode" driver,
//                           rowset 1,000, column-wise (registered in the
//                           build tree's odbcinst.ini, logs off)
//
// Both servers hold equal rows, loaded untimed.  An iteration runs the
// SELECT and reads every row; its time is this process's user + system
// CPU (getrusage), so the servers' work does not count.  Each client's
// checksum over the values must equal the expected one.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pg_server.h"
#include "qz_peer.h"
#include "qzdpi.h"

namespace {

// load() of qz_client fills whole batches, so this must stay a multiple of ROWSET. The PostgreSQL
// loader spells the last row out as 999999, which has to change together with it.
constexpr int64_t ROWS = 1000000;
constexpr int ROWSET = 1000;

// This process's user and system CPU seconds.
struct cpu_split {
  double user, sys;
};
// RUSAGE_SELF sums all threads of this process but leaves out its children, so a server run as a
// child process adds nothing.
cpu_split process_cpu_split() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return {static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) * 1e-6,
          static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) * 1e-6};
}

// The values of row i (0-based).
void name_of(int64_t i, char* out) {
  // The length runs from 1 to 20, so `out` needs 21 bytes. Letters wrap from z to a: row 25 has 6
  // letters and gives "zabcde".
  const int n = static_cast<int>(i % 20) + 1;
  for (int k = 0; k < n; ++k) out[k] = static_cast<char>('a' + (i + k) % 26);
  out[n] = '\0';
}
// Row 12345 gives "456765.2345": 12345 * 37 before the point, and i mod 10000 padded to four
// digits after it. The caller's buffer must hold the 24 bytes named as the limit here.
void amount_of(int64_t i, char* out) {
  std::snprintf(out, 24, "%lld.%04lld", static_cast<long long>(i * 37 % 100000000), static_cast<long long>(i % 10000));
}
// Seconds from 2020-01-01 00:00:00 and microseconds.
void ts_of(int64_t i, int64_t* secs, int64_t* micros) {
  *secs = i * 61;
  *micros = i % 1000000;
}

// Days from 1970-01-01 of a civil date, and back.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // January and February count as months of the previous year, which puts the leap day at the very
  // end of the shifted year.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are moved down by 399 first to get the
  // floor.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Months are numbered from March = 0, and (153 * month + 2) / 5 is the number of days before
  // that month: 0, 31, 61, 92 and so on.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 2000-01-01 the shifted year is 1999, era 4, day of era 146037, and the result is 10957.
  return era * 146097 + doe - 719468;
}
void civil_from_days(int64_t z, int* y, int* m, int* d) {
  z += 719468;
  // Floor division again, for days before the shifted origin.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. Day of era 146037 gives (146037 - 100 + 3 - 0)
  // / 365 = 399, and the next line leaves day 306 of that year, which is January 1.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

// The common form every client's timestamp is brought into before row_sum; `micros` holds only the
// part below one second.
struct ts_value {
  int year, month, day, hour, minute, second;
  int64_t micros;
};

// Row 90000 is 5,490,000 seconds after the start: 63 whole days and 46,800 seconds, so 2020-03-04
// 13:00:00 with 90000 microseconds.
void ts_fields(int64_t i, ts_value* t) {
  int64_t secs = 0, micros = 0;
  ts_of(i, &secs, &micros);
  const int64_t days = days_from_civil(2020, 1, 1) + secs / 86400;
  civil_from_days(days, &t->year, &t->month, &t->day);
  const int64_t s = secs % 86400;
  t->hour = static_cast<int>(s / 3600);
  t->minute = static_cast<int>(s / 60 % 60);
  t->second = static_cast<int>(s % 60);
  t->micros = micros;
}

// The decimal text as units of 1e-4 (the forms differ between clients:
// trailing zeros of the fraction).
int64_t dec_units(const char* t) {
  int64_t v = 0, frac = 0;
  int digits = 0;
  // The sign is kept apart from the digits, because a value such as -0.5 has an integer part of 0
  // that could not carry it.
  bool neg = *t == '-';
  if (neg) ++t;
  for (; *t >= '0' && *t <= '9'; ++t) v = v * 10 + (*t - '0');
  if (*t == '.')
    for (++t; *t >= '0' && *t <= '9' && digits < 4; ++t, ++digits) frac = frac * 10 + (*t - '0');
  // Pads short fractions so that equal values compare equal: "12.5" and "12.5000" both give
  // 125000. Digits after the fourth are not read.
  for (; digits < 4; ++digits) frac *= 10;
  const int64_t u = v * 10000 + frac;
  return neg ? -u : u;
}

// Row sums are added up with unsigned wraparound, so the total does not depend on row order, which
// matters because the SELECT has no ORDER BY. Of the name, only the length and the first character
// count.
uint64_t row_sum(int32_t id, const char* name, const char* amount, const ts_value& t) {
  uint64_t h = static_cast<uint64_t>(id) * 31 + std::strlen(name) * 7 + static_cast<uint64_t>(name[0]);
  h += static_cast<uint64_t>(dec_units(amount));
  // A date key, not a day count: 13 exceeds any month and 32 any day, so different dates give
  // different keys. The factor 1000003 is larger than any microsecond part.
  h += static_cast<uint64_t>(((t.year * 13 + t.month) * 32 + t.day) * 86400LL + t.hour * 3600 + t.minute * 60 +
                             t.second) * 1000003ULL + static_cast<uint64_t>(t.micros);
  return h;
}

// Computed once from the same generators that fill the tables. run() calls it before its timed
// loop, so this cost stays out of the results.
uint64_t expected_sum() {
  static const uint64_t s = [] {
    uint64_t sum = 0;
    char name[24], amount[24];
    for (int64_t i = 0; i < ROWS; ++i) {
      ts_value t{};
      name_of(i, name);
      amount_of(i, amount);
      ts_fields(i, &t);
      sum += row_sum(static_cast<int32_t>(i), name, amount, t);
    }
    return sum;
  }();
  return s;
}

// ---- qz ------------------------------------------------------------------


struct qz_client {
  // The first member, so the peer is up before the constructor body logs in, and it is destroyed
  // after the destructor body has logged out. Setting QZ_FETCH_ROWS to anything, even an empty
  // value, selects "rows".
  qz_peer peer{getenv("QZ_FETCH_ROWS") ? "rows" : "batch"};
  dhenv env = nullptr;
  dhcon con = nullptr;
  std::string why;
  static sdbyte* sb(const char* t) { return reinterpret_cast<sdbyte*>(const_cast<char*>(t)); }
  // Returns the first diagnostic record of the statement as "code text". It has to be read before
  // the statement is freed.
  std::string diag(dhstmt st) {
    sdint4 code = 0;
    sdbyte text[512] = {};
    sdint2 len = 0;
    dpi_get_diag_rec(DSQL_HANDLE_STMT, st, 1, &code, text, sizeof text, &len);
    return std::to_string(code) + " " + reinterpret_cast<char*>(text);
  }
  qz_client() {
    if (!peer.why.empty()) {
      why = peer.why;
      return;
    }
    dpi_alloc_env(&env);
    dpi_alloc_con(env, &con);
    const std::string server = "127.0.0.1:" + std::to_string(peer.port);
    if (dpi_login(con, sb(server.c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")) != DSQL_SUCCESS) {
      why = "login to qzpeer failed";
      return;
    }
    // load() returns an empty string on success, which keeps `why` empty as the sign that the
    // client is usable.
    why = load();
  }
  // 1,000 executions of 1,000 parameter rows each.
  std::string load() {
    dhstmt st = nullptr;
    dpi_alloc_stmt(con, &st);
    if (dpi_exec_direct(st, sb("CREATE TABLE f (id INT, name VARCHAR(20), amount DEC(18,4), created TIMESTAMP(6))")) !=
        DSQL_SUCCESS)
      return "create: " + diag(st);
    if (dpi_prepare(st, sb("INSERT INTO f VALUES (?, ?, ?, ?)")) != DSQL_SUCCESS) return "prepare: " + diag(st);
    // One array per column. They are bound once and refilled before each execution, so they must
    // not be resized while the statement is in use.
    std::vector<int32_t> ids(ROWSET);
    std::vector<char> names(ROWSET * 21), amounts(ROWSET * 24);
    std::vector<dpi_timestamp_t> ts(ROWSET);
    std::vector<slength> nlen(ROWSET), alen(ROWSET);
    dpi_set_stmt_attr(st, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(static_cast<intptr_t>(ROWSET)), 0);
    dpi_bind_param(st, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, ids.data(), 4, nullptr);
    dpi_bind_param(st, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 20, 0, names.data(), 21, nlen.data());
    dpi_bind_param(st, 3, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_DEC, 18, 4, amounts.data(), 24, alen.data());
    dpi_bind_param(st, 4, DSQL_PARAM_INPUT, DSQL_C_TIMESTAMP, DSQL_TIMESTAMP, 26, 6, ts.data(), sizeof ts[0], nullptr);
    for (int64_t base = 0; base < ROWS; base += ROWSET) {
      for (int k = 0; k < ROWSET; ++k) {
        const int64_t i = base + k;
        ids[k] = static_cast<int32_t>(i);
        // The strides 21 and 24 must equal the buffer lengths given to dpi_bind_param above, since
        // that is how row k is found in the block.
        name_of(i, &names[k * 21]);
        nlen[k] = static_cast<slength>(std::strlen(&names[k * 21]));
        amount_of(i, &amounts[k * 24]);
        alen[k] = static_cast<slength>(std::strlen(&amounts[k * 24]));
        ts_value t{};
        ts_fields(i, &t);
        // The fraction field is in nanoseconds here, hence the factor 1000; the largest value,
        // 999,999,000, still fits in 32 bits. read_all() divides by 1000 to get back.
        ts[k] = dpi_timestamp_t{static_cast<i16>(t.year), static_cast<u16>(t.month), static_cast<u16>(t.day),
                                static_cast<u16>(t.hour), static_cast<u16>(t.minute), static_cast<u16>(t.second),
                                static_cast<u32>(t.micros * 1000)};
      }
      if (dpi_exec(st) != DSQL_SUCCESS) return "insert: " + diag(st);
    }
    dpi_free_stmt(st);
    return "";
  }
  ~qz_client() {
    if (con != nullptr) {
      dpi_logout(con);
      dpi_free_con(con);
    }
    if (env != nullptr) dpi_free_env(env);
  }
  // One SELECT read to its end: the checksum, or 0 after a failure.
  uint64_t read_all() {
    dhstmt st = nullptr;
    dpi_alloc_stmt(con, &st);
    dpi_set_stmt_attr(st, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(static_cast<intptr_t>(ROWSET)), 0);
    // Static buffers keep the rowset off the stack and are reused by every run, so their pages are
    // touched for the first time only once. Two calls must not overlap.
    static int32_t ids[ROWSET];
    static char names[ROWSET][21], amounts[ROWSET][24];
    static dpi_timestamp_t ts[ROWSET];
    static slength ind[4][ROWSET];
    uint64_t sum = 0;
    if (dpi_exec_direct(st, sb("SELECT id, name, amount, created FROM f")) != DSQL_SUCCESS) return 0;
    dpi_bind_col(st, 1, DSQL_C_SLONG, ids, 4, ind[0]);
    dpi_bind_col(st, 2, DSQL_C_NCHAR, names, 21, ind[1]);
    dpi_bind_col(st, 3, DSQL_C_NCHAR, amounts, 24, ind[2]);
    dpi_bind_col(st, 4, DSQL_C_TIMESTAMP, ts, sizeof ts[0], ind[3]);
    ulength n = 0;
    DPIRETURN rc;
    // `n` is the number of rows in this rowset, and only that many array elements are read. Any
    // return other than DSQL_SUCCESS ends the loop.
    while ((rc = dpi_fetch(st, &n)) == DSQL_SUCCESS) {
      for (ulength k = 0; k < n; ++k) {
        const ts_value t{ts[k].year, ts[k].month, ts[k].day, ts[k].hour, ts[k].minute, ts[k].second,
                         ts[k].fraction / 1000};
        sum += row_sum(ids[k], names[k], amounts[k], t);
      }
    }
    // Only DSQL_NO_DATA means the result was read to its end. Otherwise the sum is set to 0, which
    // run() then reports as a checksum mismatch.
    if (rc != DSQL_NO_DATA) {
      std::fprintf(stderr, "fetch: %s\n", diag(st).c_str());
      sum = 0;
    }
    dpi_free_stmt(st);
    return sum;
  }
};

// ---- PostgreSQL -----------------------------------------------------------

struct pg_client {
  PGconn* conn = nullptr;
  std::string why;
  pg_client() {
    conn = qzbench::pg_connect(&why);
    if (!why.empty()) return;
    PGresult* r = PQexec(conn, "SELECT count(*) FROM f");
    // The value is read only if the query succeeded. A table that already has ROWS rows is kept,
    // so the clients built later in the same run skip the load.
    const bool have = PQresultStatus(r) == PGRES_TUPLES_OK && std::atoll(PQgetvalue(r, 0, 0)) == ROWS;
    PQclear(r);
    if (!have) why = load();
  }
  // The same rows, generated by the server from the same formulas.
  std::string load() {
    PQclear(PQexec(conn, "DROP TABLE IF EXISTS f"));
    // The SQL repeats name_of, amount_of and ts_of, and a change on either side must be made on
    // both or the checksums part. lpad keeps the leading zeros of the fraction: row 45 ends in
    // ".0045".
    PGresult* r = PQexec(
        conn,
        "CREATE UNLOGGED TABLE f AS SELECT i::int AS id, "
        "(SELECT string_agg(chr(97 + ((i + k) % 26)::int), '' ORDER BY k) FROM generate_series(0, (i % 20)::int) k)"
        "::varchar(20) AS name, "
        "((i * 37 % 100000000)::text || '.' || lpad((i % 10000)::text, 4, '0'))::numeric(18,4) AS amount, "
        "(timestamp '2020-01-01' + make_interval(secs => i * 61) + make_interval(secs => (i % 1000000) / 1e6))"
        "::timestamp(6) AS created FROM generate_series(0, 999999) i");
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    // The message belongs to the connection, so it is copied into the string; an empty return
    // means success.
    std::string err = ok ? "" : PQerrorMessage(conn);
    PQclear(r);
    return err;
  }
  ~pg_client() { PQfinish(conn); }
};

// Assembles network byte order from single unsigned bytes, which avoids both sign extension and
// any alignment demand on the result buffer.
uint32_t be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(u[0]) << 24 | static_cast<uint32_t>(u[1]) << 16 | static_cast<uint32_t>(u[2]) << 8 | u[3];
}
uint16_t be16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(u[0] << 8 | u[1]);
}

// A binary NUMERIC as text: base-10000 digits, weight, sign, scale.
void numeric_text(const char* p, char* out) {
  // Four 16-bit fields come first, then the digit groups from byte 8. The weight is signed and is
  // the power of 10000 of the first group: 456765.2345 arrives as groups 45, 6765, 2345 with
  // weight 1 and scale 4.
  const int nd = be16(p), weight = static_cast<int16_t>(be16(p + 2)), sign = be16(p + 4), dscale = be16(p + 6);
  char* o = out;
  if (sign == 0x4000) *o++ = '-';
  if (weight < 0) *o++ = '0';
  for (int i = 0; i <= weight; ++i) {
    // Trailing zero groups are not sent, so those past `nd` count as 0. Row 10000 is 370000.0000
    // and arrives as the single group 37 with weight 1; the missing group prints as "0000".
    const int d = i < nd ? be16(p + 8 + 2 * i) : 0;
    if (i == 0)
      o += std::sprintf(o, "%d", d);
    else
      o += std::sprintf(o, "%04d", d);
  }
  if (dscale > 0) {
    *o++ = '.';
    int written = 0;
    // The fraction starts with the group after the weight. With a weight below -1 the index starts
    // negative and yields leading "0000" groups; `dscale` cuts the last group where the scale
    // ends.
    for (int i = weight + 1; written < dscale; ++i) {
      const int d = i >= 0 && i < nd ? be16(p + 8 + 2 * i) : 0;
      char four[5];
      std::snprintf(four, sizeof four, "%04d", d % 10000);
      for (int k = 0; k < 4 && written < dscale; ++k, ++written) *o++ = four[k];
    }
  }
  *o = '\0';
}

// PostgreSQL sends a binary timestamp as microseconds from 2000-01-01, so the day count is shifted
// to the 1970 base that civil_from_days expects.
void ts_from_pg(int64_t us, ts_value* t) {
  const int64_t pg_epoch = days_from_civil(2000, 1, 1);
  int64_t days = us / 86400000000LL, rest = us % 86400000000LL;
  // Division truncates toward zero, so times before 2000 need a borrow: -1 becomes day -1 with
  // 86,399,999,999 microseconds left, which is 1999-12-31 23:59:59.999999.
  if (rest < 0) {
    rest += 86400000000LL;
    --days;
  }
  civil_from_days(pg_epoch + days, &t->year, &t->month, &t->day);
  const int64_t s = rest / 1000000;
  t->hour = static_cast<int>(s / 3600);
  t->minute = static_cast<int>(s / 60 % 60);
  t->second = static_cast<int>(s % 60);
  t->micros = rest % 1000000;
}

const char* const SELECT_SQL = "SELECT id, name, amount, created FROM f";

uint64_t libpq_binary(PGconn* conn) {
  // The last argument asks for binary results. The call returns only when the whole result is in
  // memory, so this client's resident set grows with the row count.
  PGresult* r = PQexecParams(conn, SELECT_SQL, 0, nullptr, nullptr, nullptr, nullptr, 1);
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    PQclear(r);
    return 0;
  }
  uint64_t sum = 0;
  const int n = PQntuples(r);
  for (int i = 0; i < n; ++i) {
    int32_t id = static_cast<int32_t>(be32(PQgetvalue(r, i, 0)));
    char name[21], amount[24];
    const int nl = PQgetlength(r, i, 1);
    // Binary values are copied by their reported length. The column is VARCHAR(20) and holds ASCII
    // letters, so the terminator still fits in 21 bytes.
    std::memcpy(name, PQgetvalue(r, i, 1), static_cast<size_t>(nl));
    name[nl] = '\0';
    numeric_text(PQgetvalue(r, i, 2), amount);
    const char* tp = PQgetvalue(r, i, 3);
    const int64_t us = static_cast<int64_t>(static_cast<uint64_t>(be32(tp)) << 32 | be32(tp + 4));
    ts_value t{};
    ts_from_pg(us, &t);
    sum += row_sum(id, name, amount, t);
  }
  PQclear(r);
  return sum;
}

uint64_t libpq_single(PGconn* conn) {
  // Single-row mode can be chosen only right after the query is sent and before its first result
  // is fetched.
  if (PQsendQuery(conn, SELECT_SQL) != 1 || PQsetSingleRowMode(conn) != 1) return 0;
  uint64_t sum = 0;
  bool ok = true;
  // Results must be drained until null before the connection takes another query, so a failed one
  // only clears `ok` and the loop goes on. The normal end is a PGRES_TUPLES_OK result without
  // rows.
  while (PGresult* r = PQgetResult(conn)) {
    if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
      const int32_t id = std::atoi(PQgetvalue(r, 0, 0));
      char name[21], amount[24];
      std::snprintf(name, sizeof name, "%s", PQgetvalue(r, 0, 1));
      std::snprintf(amount, sizeof amount, "%s", PQgetvalue(r, 0, 2));
      ts_value t{};
      int frac = 0;
      char fbuf[8] = {};
      // The text form leaves out trailing zeros of the fraction, and the point as well when it is
      // zero. In that case sscanf converts 6 fields and the microseconds stay 0.
      const int k = std::sscanf(PQgetvalue(r, 0, 3), "%d-%d-%d %d:%d:%d.%7s", &t.year, &t.month, &t.day, &t.hour,
                                &t.minute, &t.second, fbuf);
      if (k == 7) {
        int len = 0;
        for (; fbuf[len] >= '0' && fbuf[len] <= '9' && len < 6; ++len) frac = frac * 10 + (fbuf[len] - '0');
        // Scales the digits that were present to microseconds: ".09" is read as 9 from two digits,
        // and four more factors of ten make it 90000.
        for (; len < 6; ++len) frac *= 10;
      }
      t.micros = frac;
      sum += row_sum(id, name, amount, t);
    } else if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      ok = false;
    }
    PQclear(r);
  }
  return ok ? sum : 0;
}

// ---- ODBC -------------------------------------------------------------------

struct odbc_client {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  std::string why;
  odbc_client() {
    qzbench::pg_server& srv = qzbench::pg_server::get();
    if (!srv.ok()) {
      why = "PostgreSQL not started: " + srv.why();
      return;
    }
    // The driver as the build registered it, with its logs off.
    setenv("ODBCSYSINI", QZ_BENCH_ODBCSYSINI, 1);
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    // ODBC requires the version to be set on the environment before a connection handle is
    // allocated from it.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    const std::string ci = srv.conninfo();
    // Cuts out the text between "port=" and the next blank. If the port is the last item, find
    // returns npos, the count becomes very large and substr stops at the end of the string.
    const std::string port = ci.substr(ci.find("port=") + 5, ci.find(' ', ci.find("port=")) - ci.find("port=") - 5);
    // UseDeclareFetch makes the driver read through a cursor, 1000 rows at a time, the same number
    // as ROWSET, instead of holding the whole result.
    std::string cs = "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + port +
                     ";Database=postgres;Uid=postgres;Pwd=;UseDeclareFetch=1;Fetch=1000;";
    SQLCHAR out[1024];
    SQLSMALLINT out_len = 0;
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(cs.c_str())),
                                          SQL_NTS, out, sizeof out, &out_len, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) why = "ODBC connection failed (is odbc-postgresql installed?)";
  }
  ~odbc_client() {
    if (dbc != SQL_NULL_HDBC) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  uint64_t read_all() {
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(ROWSET)), 0);
    static SQLINTEGER ids[ROWSET];
    static SQLCHAR names[ROWSET][21], amounts[ROWSET][24];
    static SQL_TIMESTAMP_STRUCT ts[ROWSET];
    static SQLLEN ind[4][ROWSET];
    SQLULEN fetched = 0;
    // Each SQLFetch stores its row count through this pointer, so `fetched` must stay alive as
    // long as the statement does.
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    uint64_t sum = 0;
    if (!SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(SELECT_SQL)), SQL_NTS))) {
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      return 0;
    }
    SQLBindCol(st, 1, SQL_C_SLONG, ids, 4, ind[0]);
    SQLBindCol(st, 2, SQL_C_CHAR, names, 21, ind[1]);
    SQLBindCol(st, 3, SQL_C_CHAR, amounts, 24, ind[2]);
    SQLBindCol(st, 4, SQL_C_TYPE_TIMESTAMP, ts, sizeof ts[0], ind[3]);
    SQLRETURN rc;
    // Unlike the loop in qz_client, this one also goes on after a success that carries a warning.
    while (SQL_SUCCEEDED(rc = SQLFetch(st))) {
      for (SQLULEN k = 0; k < fetched; ++k) {
        const ts_value t{ts[k].year, ts[k].month, ts[k].day, ts[k].hour, ts[k].minute, ts[k].second,
                         static_cast<int64_t>(ts[k].fraction / 1000)};
        sum += row_sum(ids[k], reinterpret_cast<char*>(names[k]), reinterpret_cast<char*>(amounts[k]), t);
      }
    }
    if (rc != SQL_NO_DATA) sum = 0;
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return sum;
  }
};

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), -1 when absent.
long status_kib(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long v = -1;
  const size_t kl = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, key, kl) == 0 && line[kl] == ':') {
      // The colon test above rejects longer field names that begin with the key. atol skips the
      // blanks and stops at the unit.
      v = std::atol(line + kl + 1);
      break;
    }
  std::fclose(f);
  return v;
}

// Resets the resident high-water mark, so that VmHWM afterwards is the
// peak of the run alone; false where the kernel does not allow it.
bool reset_peak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs("5", f) >= 0;
  // stdio buffers the "5", so a refusal by the kernel may show only when the file is closed. That
  // is why fclose runs first and its result counts too.
  return std::fclose(f) == 0 && ok;
}

// Counter peak_rss_growth_kib: the largest growth of the resident set
// over one run (the peak during the run less the resident size before it):
// bounded by the rowset and the package size for a client that streams.
// Counters user_ms and sys_ms: the iteration time (user + system CPU)
// split, per run (a client that holds the whole result pays in system
// time for its page faults, which a loaded kernel makes erratic).
template <typename Read>
void run(benchmark::State& st, Read read) {
  const uint64_t want = expected_sum();
  // -1 means no run could be measured, and the counter is then left out instead of being shown as
  // 0.
  long growth = -1;
  double user = 0, sys = 0;
  for (auto _ : st) {
    // The order matters: reset the peak, note the resident size, then take the CPU time last, so
    // that reading /proc stays outside the measured interval.
    const bool peak_ok = reset_peak();
    const long rss0 = status_kib("VmRSS");
    const cpu_split t0 = process_cpu_split();
    const uint64_t sum = read();
    const cpu_split t1 = process_cpu_split();
    user += t1.user - t0.user;
    sys += t1.sys - t0.sys;
    st.SetIterationTime((t1.user - t0.user) + (t1.sys - t0.sys));
    const long hwm = status_kib("VmHWM");
    if (peak_ok && rss0 >= 0 && hwm >= rss0 && hwm - rss0 > growth) growth = hwm - rss0;
    // A wrong sum ends the benchmark at once, before any counter is set; this also catches readers
    // that return 0 after a failure.
    if (sum != want) return st.SkipWithError("checksum differs from the expected one");
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * ROWS);
  if (growth >= 0) st.counters["peak_rss_growth_kib"] = static_cast<double>(growth);
  if (st.iterations() > 0) {
    st.counters["user_ms"] = user * 1e3 / static_cast<double>(st.iterations());
    st.counters["sys_ms"] = sys * 1e3 / static_cast<double>(st.iterations());
  }
}

void fetch_qz(benchmark::State& st) {
  // Google Benchmark may call this function several times while it settles the iteration count.
  // The static client makes login and loading happen once, and being static it can be used in the
  // lambda without a capture.
  static qz_client c;
  if (!c.why.empty()) return st.SkipWithError(c.why.c_str());
  run(st, [] { return c.read_all(); });
}

void fetch_libpq(benchmark::State& st) {
  static pg_client c;
  if (!c.why.empty()) return st.SkipWithError(c.why.c_str());
  run(st, [] { return libpq_binary(c.conn); });
}

void fetch_libpq_single(benchmark::State& st) {
  static pg_client c;
  if (!c.why.empty()) return st.SkipWithError(c.why.c_str());
  run(st, [] { return libpq_single(c.conn); });
}

void fetch_psqlodbc(benchmark::State& st) {
  static pg_client loaded;  // the rows are there before the driver reads them
  static odbc_client c;
  if (!loaded.why.empty()) return st.SkipWithError(loaded.why.c_str());
  if (!c.why.empty()) return st.SkipWithError(c.why.c_str());
  run(st, [] { return c.read_all(); });
}

}  // namespace

// UseManualTime makes the report use the CPU time that run() passes to SetIterationTime. The
// argument only shows the row count in the name; the functions do not read it.
BENCHMARK(fetch_qz)->Name("fetch_cpu/qz")->Arg(ROWS)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(fetch_libpq)->Name("fetch_cpu/libpq")->Arg(ROWS)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(fetch_libpq_single)->Name("fetch_cpu/libpq_single")->Arg(ROWS)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(fetch_psqlodbc)->Name("fetch_cpu/psqlodbc")->Arg(ROWS)->UseManualTime()->Unit(benchmark::kMillisecond);
