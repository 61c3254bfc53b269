// Function codes of server statement types: the reply parsers act on the
// function code (0..99) that a server statement type word (128..275) maps
// to.  The map is a fixed table of 148 entries; 0 means unknown.
#include "dpi/wire/dpi_fcode.h"

namespace {

struct fcode_range {
  u16 first, last;  // statement types
  u8 fcode;         // function code of `first`; the range maps in order
};

constexpr fcode_range FCODE_RANGES[] = {
    {128, 138, 5},  {139, 142, 21}, {143, 143, 81}, {144, 145, 26}, {146, 146, 29}, {147, 151, 16},
    {152, 152, 25}, {153, 153, 68}, {154, 154, 46}, {155, 155, 31}, {157, 159, 2},  {160, 160, 1},
    {161, 161, 33}, {162, 162, 28}, {164, 165, 69}, {166, 166, 19}, {188, 188, 30}, {190, 190, 32},
    {194, 194, 36}, {195, 195, 58}, {196, 196, 37}, {197, 197, 1},  {200, 200, 44}, {201, 201, 43},
    {204, 208, 38}, {209, 209, 45}, {215, 225, 47}, {226, 227, 59}, {233, 239, 61}, {240, 242, 71},
    {244, 247, 74}, {248, 248, 79}, {249, 249, 78}, {250, 250, 80}, {251, 251, 85}, {252, 252, 84},
    {253, 254, 82}, {255, 260, 86}, {263, 267, 92}, {271, 271, 97}, {274, 275, 98},
};

constexpr u16 FIRST_TYPE = DPI_SQL_TYPE_FIRST, LAST_TYPE = DPI_SQL_TYPE_LAST;

struct fcode_table {
  u8 v[LAST_TYPE - FIRST_TYPE + 1] = {};
  constexpr fcode_table() {
    for (const fcode_range& r : FCODE_RANGES)
      for (u16 t = r.first; t <= r.last; ++t) v[t - FIRST_TYPE] = static_cast<u8>(r.fcode + (t - r.first));
  }
};

constexpr fcode_table FCODES;
static_assert(sizeof(FCODES.v) == 148);
static_assert(FCODES.v[150 - FIRST_TYPE] == 19 && FCODES.v[166 - FIRST_TYPE] == 19);
static_assert(FCODES.v[160 - FIRST_TYPE] == 1 && FCODES.v[275 - FIRST_TYPE] == 99);

}  // namespace

i16 dpi_sqlret2fcode(u16 type) {
  if (type < FIRST_TYPE || type > LAST_TYPE) return 0;
  return FCODES.v[type - FIRST_TYPE];
}

namespace {

// The session-setting kinds, each with what a read-write pair does after a
// statement of it: whether the other server runs it too (the settings both
// servers keep alike), and whether the balancing step then chooses the
// server of the next statement (not after isolation and access mode, the
// answering server's name and the time zone: the next statement stays
// where the connection sent this one).
struct setting_kind {
  i16 first, last;  // function codes
  u8 replayed;
  u8 rebalanced;
};

constexpr setting_kind SETTINGS[] = {
    {DPI_FC_TRX_SET, DPI_FC_TRX_SET, 0, 0},         {DPI_FC_NAME, DPI_FC_NAME, 1, 0},
    {DPI_FC_TIME_ZONE, DPI_FC_TIME_ZONE, 1, 0},     {DPI_FC_DTFMT_FIRST, DPI_FC_DTFMT_LAST, 1, 1},
    {DPI_FC_LANG, DPI_FC_LANG, 1, 1},               {DPI_FC_NUM_CHARS, DPI_FC_NUM_CHARS, 0, 1},
};

const setting_kind* setting_of(i16 fcode) {
  for (const setting_kind& k : SETTINGS)
    if (fcode >= k.first && fcode <= k.last) return &k;
  return nullptr;
}

}  // namespace

i32 dpi_fcode_is_session_setting(i16 fcode) { return setting_of(fcode) != nullptr ? 1 : 0; }

i32 dpi_fcode_is_replayed(i16 fcode) {
  if (fcode == DPI_FC_COMMIT || fcode == DPI_FC_ROLLBACK) return 1;
  const setting_kind* k = setting_of(fcode);
  return k != nullptr && k->replayed != 0 ? 1 : 0;
}

i32 dpi_fcode_keeps_route(i16 fcode) {
  const setting_kind* k = setting_of(fcode);
  return k != nullptr && k->rebalanced == 0 ? 1 : 0;
}
