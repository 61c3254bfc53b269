// The trace rows declared in dpi_trc_rows_stmt.h.
#include "dpi/trc/dpi_trc_rows_stmt.h"

#include "dpi/trc/dpi_trc_names.h"

namespace {

// Describes each traced call as constant data: the printed name, the argument count, one
// descriptor per argument in call order and what extra output follows. A descriptor holds the type
// as text, the kind that decides how the value is shown and, for TRC_NAMED, the lookup function
// that turns a code into its name. Repeated shapes share the descriptors below, and the rows spell
// out the rest in place. The type is only a string, so the compiler does not check that it agrees
// with the kind or with the real argument.
constexpr dpi_trc_arg STMT = {"dhstmt", TRC_PTR, nullptr};
constexpr dpi_trc_arg CONT = {"dhcont", TRC_PTR, nullptr};  // the connection of the ROWID calls
constexpr dpi_trc_arg PTR = {"dpointer", TRC_PTR, nullptr};
// No length argument follows this text in the rows that use it, unlike NAME; a text with its own
// length needs TRC_TEXT_LEN instead.
constexpr dpi_trc_arg SQL = {"sdbyte*", TRC_TEXT, nullptr};
constexpr dpi_trc_arg U2 = {"udint2", TRC_INT, nullptr};
constexpr dpi_trc_arg S2 = {"sdint2", TRC_INT, nullptr};
constexpr dpi_trc_arg U4 = {"udint4", TRC_UINT, nullptr};
// The kind carries the width behind the pointer: 32 bits here, 64 bits for SLEN_OUT. The two must
// not be swapped, even though both are just pointers in the call.
constexpr dpi_trc_arg U4_OUT = {"udint4*", TRC_OUT32, nullptr};
constexpr dpi_trc_arg SLEN = {"slength", TRC_I64, nullptr};
constexpr dpi_trc_arg SLEN_OUT = {"slength*", TRC_OUT64, nullptr};
// Same type text as S2, but shown by name. DPI_TRC_BIND_PARAM2 has "sdint2" four times: through
// three different name tables and once as a plain number.
constexpr dpi_trc_arg C_TYPE = {"sdint2", TRC_NAMED, dpi_trc_get_c_type};
// A catalog name: the text (bounded by its length) and the length.
constexpr dpi_trc_arg NAME = {"udbyte*", TRC_TEXT_LEN, nullptr};
// Holds the same values as S2, but stands directly after each NAME, because the text before it is
// bounded by this value.
constexpr dpi_trc_arg NAME_LEN = {"sdint2", TRC_INT, nullptr};

}  // namespace

// The row gets external linkage from the extern declaration in the included header; a
// namespace-scope const without one would be local to this source file.
const dpi_trc_fn DPI_TRC_SERVER_IS_ALIVE = {"dpi_server_is_alive", 2, {SQL, U2}, TRC_EXTRA_NONE};
// The options record goes by its pointer only: it may carry secrets.
const dpi_trc_fn DPI_TRC_LOGIN2 = {
    "dpi_login",
    5,
    {{"dhcon", TRC_PTR, nullptr}, SQL, {"sdbyte*", TRC_HIDDEN, nullptr}, {"sdbyte*", TRC_HIDDEN, nullptr}, PTR},
    TRC_EXTRA_NONE,
    TRC_LEAD_18_3};
// The rows other than DPI_TRC_LOGIN2 leave out the last member, the TRC_LEAD value, and so take
// its default.
const dpi_trc_fn DPI_TRC_CLOSE_CURSOR = {"dpi_close_cursor", 1, {STMT}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_BULK_OPERATION = {
    "dpi_bulk_operation", 2, {STMT, {"udint2", TRC_NAMED, dpi_trc_get_bulk_op}}, TRC_EXTRA_NONE};
// The last two arguments share the type udint2 but need different name tables; exchanging the
// functions would still compile and would print wrong names.
const dpi_trc_fn DPI_TRC_SET_POS = {"dpi_set_pos",
                                    4,
                                    {STMT,
                                     {"ulength", TRC_I64, nullptr},
                                     {"udint2", TRC_NAMED, dpi_trc_get_setpos_op},
                                     {"udint2", TRC_NAMED, dpi_trc_get_setpos_locktype}},
                                    TRC_EXTRA_NONE};

// The 8-byte arguments keep their signedness through the kind: sdint8 goes as TRC_I64 and udint8
// as TRC_U64, so a large unsigned value is not shown as negative.
const dpi_trc_fn DPI_TRC_BUILD_ROWID = {
    "dpi_build_rowid",
    7,
    {CONT, {"sdint4", TRC_INT, nullptr}, {"sdint8", TRC_I64, nullptr}, {"udint8", TRC_U64, nullptr}, PTR, U4, U4_OUT},
    TRC_EXTRA_NONE};
// The text buffer is written by the call: its pointer only.
const dpi_trc_fn DPI_TRC_ROWID_TO_CHAR = {
    "dpi_rowid_to_char", 6, {CONT, PTR, U4, {"sdbyte*", TRC_PTR, nullptr}, U4, U4_OUT}, TRC_EXTRA_NONE};
// Here the text is input, so it is printed, bounded by the udint4 right after it. NAME does not
// fit, since its type text is udbyte*.
const dpi_trc_fn DPI_TRC_CHAR_TO_ROWID = {
    "dpi_char_to_rowid", 6, {CONT, {"sdbyte*", TRC_TEXT_LEN, nullptr}, U4, PTR, U4, U4_OUT}, TRC_EXTRA_NONE};

// dpi_exec_direct_catalog and dpi_exec_direct_catalog_async.
const dpi_trc_fn DPI_TRC_EXEC_DIRECT2 = {"dpi_exec_direct2", 2, {STMT, SQL}, TRC_EXTRA_NONE};
// The udint2 after the text is an argument of its own and not the text's length.
const dpi_trc_fn DPI_TRC_EXEC_DIRECT_ASYNC = {"dpi_exec_direct_async", 3, {STMT, SQL, U2}, TRC_EXTRA_NONE};
// The counts follow as lines of their own; the pointers print bare.
const dpi_trc_fn DPI_TRC_GET_PARAM_NUMS_OPT_EX = {
    "dpi_get_param_nums_opt_ex",
    4,
    {STMT, {"udint4*", TRC_PTR, nullptr}, {"udint4*", TRC_PTR, nullptr}, {"udint4*", TRC_PTR, nullptr}},
    TRC_EXTRA_PARAM_NUMS};

// Eleven descriptors, one more than the base call has, under the base call's name: in a trace the
// two differ by their argument list and not by their name. The count is written by hand and must
// change together with the list.
const dpi_trc_fn DPI_TRC_BIND_PARAM2 = {"dpi_bind_param",
                                        11,
                                        {STMT,
                                         U2,
                                         {"sdint2", TRC_NAMED, dpi_trc_get_param_type},
                                         C_TYPE,
                                         {"sdint2", TRC_NAMED, dpi_trc_get_d_type},
                                         {"ulength", TRC_I64, nullptr},
                                         S2,
                                         PTR,
                                         SLEN,
                                         SLEN_OUT,
                                         SLEN_OUT},
                                        TRC_EXTRA_NONE};
// The data buffer goes by its pointer, and both slength* arguments are 64-bit outputs.
const dpi_trc_fn DPI_TRC_BIND_COL2 = {
    "dpi_bind_col", 7, {STMT, U2, C_TYPE, PTR, SLEN, SLEN_OUT, SLEN_OUT}, TRC_EXTRA_NONE};
// Same argument list as DPI_TRC_BIND_COL2; only the printed name differs.
const dpi_trc_fn DPI_TRC_GET_DATA2 = {
    "dpi_get_data", 7, {STMT, U2, C_TYPE, PTR, SLEN, SLEN_OUT, SLEN_OUT}, TRC_EXTRA_NONE};

// ---- catalog calls: the statement, a text and length pair per name ----------

const dpi_trc_fn DPI_TRC_TABLES = {
    "dpi_tables", 9, {STMT, NAME, NAME_LEN, NAME, NAME_LEN, NAME, NAME_LEN, NAME, NAME_LEN}, TRC_EXTRA_NONE};
// The count is the statement plus two per name: 1 + 4 * 2 = 9.
const dpi_trc_fn DPI_TRC_COLUMNS = {
    "dpi_columns", 9, {STMT, NAME, NAME_LEN, NAME, NAME_LEN, NAME, NAME_LEN, NAME, NAME_LEN}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_COLUMNS2 = {
    "dpi_columns2", 9, {STMT, NAME, NAME_LEN, NAME, NAME_LEN, NAME, NAME_LEN, NAME, NAME_LEN}, TRC_EXTRA_NONE};
// Also 9, but made up differently: 1 + 3 * 2 for the names, then two plain numbers. The last two
// are not a text and length pair.
const dpi_trc_fn DPI_TRC_STATISTICS = {
    "dpi_statistics", 9, {STMT, NAME, NAME_LEN, NAME, NAME_LEN, NAME, NAME_LEN, U2, U2}, TRC_EXTRA_NONE};
// The identifier type stands before the names, so the pairs start at the third argument: 1 + 1 + 3
// * 2 + 2 = 10.
const dpi_trc_fn DPI_TRC_SPECIALCOLUMNS = {"dpi_specialcolumns",
                                           10,
                                           {STMT,
                                            {"udint2", TRC_NAMED, dpi_trc_get_identifiertype_type},
                                            NAME,
                                            NAME_LEN,
                                            NAME,
                                            NAME_LEN,
                                            NAME,
                                            NAME_LEN,
                                            U2,
                                            U2},
                                           TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_SPECIALCOLUMNS2 = {"dpi_specialcolumns2",
                                            10,
                                            {STMT,
                                             {"udint2", TRC_NAMED, dpi_trc_get_identifiertype_type},
                                             NAME,
                                             NAME_LEN,
                                             NAME,
                                             NAME_LEN,
                                             NAME,
                                             NAME_LEN,
                                             U2,
                                             U2},
                                            TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_PRIMARYKEYS = {
    "dpi_primarykeys", 7, {STMT, NAME, NAME_LEN, NAME, NAME_LEN, NAME, NAME_LEN}, TRC_EXTRA_NONE};
// Six name pairs make 1 + 6 * 2 = 13 arguments, the longest row here; the argument list of
// dpi_trc_fn needs room for at least that many.
const dpi_trc_fn DPI_TRC_FOREIGNKEYS = {
    "dpi_foreignkeys",
    13,
    {STMT, NAME, NAME_LEN, NAME, NAME_LEN, NAME, NAME_LEN, NAME, NAME_LEN, NAME, NAME_LEN, NAME, NAME_LEN},
    TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_TABLEPRIVILEGES = {
    "dpi_tableprivileges", 7, {STMT, NAME, NAME_LEN, NAME, NAME_LEN, NAME, NAME_LEN}, TRC_EXTRA_NONE};
// One name pair more than DPI_TRC_TABLEPRIVILEGES, hence 9 instead of 7.
const dpi_trc_fn DPI_TRC_COLUMNPRIVILEGES = {
    "dpi_columnprivileges", 9, {STMT, NAME, NAME_LEN, NAME, NAME_LEN, NAME, NAME_LEN, NAME, NAME_LEN}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_PROCEDURES = {
    "dpi_procedures", 7, {STMT, NAME, NAME_LEN, NAME, NAME_LEN, NAME, NAME_LEN}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_PROCEDURECOLUMNS = {
    "dpi_procedurecolumns", 9, {STMT, NAME, NAME_LEN, NAME, NAME_LEN, NAME, NAME_LEN, NAME, NAME_LEN}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_PROCEDURECOLUMNS2 = {
    "dpi_procedurecolumns2", 9, {STMT, NAME, NAME_LEN, NAME, NAME_LEN, NAME, NAME_LEN, NAME, NAME_LEN}, TRC_EXTRA_NONE};
