// Object descriptors and object values through the public calls, against
// the test peer's demo store: it describes its composite types with its own
// encoder, keeps bound values as sent and reads them with its own decoder.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "dpi/conv/dpi_obj.h"
#include "dpi/core_test_util.h"
#include "dpi/obj/dpi_obj_desc.h"
#include "peer_demo.h"
#include "peer_obj.h"
#include "dpi/stmt/dpi_bind.h"
#include "dpi/result/dpi_desc.h"

namespace {

// Takes composite types through their whole cycle: a type is described by the server into a
// descriptor, an object is bound to that descriptor, its slots or keyed nodes are filled, and the
// object is sent as a parameter and read back from a column. The tests on this fixture share one
// logged-in connection, one statement and the peer's store, whose recorded queries and stored
// values show what really reached the server. An object must be bound before it can be filled, and
// a descriptor cannot be freed while an object is bound to it or to its child. Slots point at the
// application's variables, so these must stay alive and in place until the execute that sends
// them.
struct Objects : CoreFixture {
  // Destroyed with the fixture, so after TearDown has run: the store is still there while the base
  // class tears down.
  std::unique_ptr<qzp::peer_demo> demo;
  dhstmt stmt = nullptr;

  // The store is attached to the peer before login. If an assertion here fails, the test body is
  // skipped but TearDown still runs, with stmt possibly null.
  void SetUp() override {
    CoreFixture::SetUp();
    qzp::peer_server& p = start_peer();
    demo = std::make_unique<qzp::peer_demo>(p, qzp::demo_options{});
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  }
  void TearDown() override {
    // The statement was allocated on the base class's connection, so it is freed before the base
    // teardown. It is null when SetUp stopped early.
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
  }
  // Uses EXPECT because ASSERT needs a function returning void. After a failed describe the caller
  // therefore goes on with whatever d holds, null unless the call stored something, which is why
  // several tests assert the result before using it.
  dhobjdesc describe(const char* name, const char* schema = "SYSDBA") {
    dhobjdesc d = nullptr;
    EXPECT_EQ(dpi_desc_obj(con, sb(schema), sb(name), &d), DSQL_SUCCESS) << text();
    return d;
  }
  // Diagnostics are kept per handle: a failed object call is looked up on the object, a failed
  // descriptor call on the descriptor, and a failed describe or allocation on the connection
  // through codes().
  std::vector<int> obj_codes(dhobj o) { return api_diag_codes(DSQL_HANDLE_OBJECT, o); }
  std::vector<int> desc_codes(dhobjdesc d) { return api_diag_codes(DSQL_HANDLE_OBJDESC, d); }
  // Reads a two-byte attribute. Index 0 addresses the type itself, 1 and up its fields or its
  // element. The reported length is checked too, so an attribute whose width changed fails here
  // even if its value still looks right.
  i16 attr16(dhobjdesc d, udint4 n, udint2 id) {
    i16 v = 0;
    slength len = 0;
    EXPECT_EQ(dpi_get_obj_desc_attr(d, n, id, &v, sizeof v, &len), DSQL_SUCCESS);
    EXPECT_EQ(len, 2);
    return v;
  }
  // The four-byte counterpart of attr16; the field count is an attribute of this width.
  i32 attr32(dhobjdesc d, udint4 n, udint2 id) {
    i32 v = 0;
    slength len = 0;
    EXPECT_EQ(dpi_get_obj_desc_attr(d, n, id, &v, sizeof v, &len), DSQL_SUCCESS);
    EXPECT_EQ(len, 4);
    return v;
  }
};

// Two levels of quoting apply. A name is put in double quotes with inner double quotes doubled,
// then the whole path sits in a single-quoted literal with inner single quotes doubled: T"1'x
// becomes "T""1''x". A null or empty schema or package is left out together with its dot. No
// server is needed.
TEST(ObjDescSql, NamesAreQuotedAndEscaped) {
  struct row {
    const char *schema, *package, *name, *sql;
  };
  const row rows[] = {
      {"SYSDBA", nullptr, "T\"1'x", "SELECT SF_DESCRIBE_TYPE('\"SYSDBA\".\"T\"\"1''x\"')"},
      {"", nullptr, "T", "SELECT SF_DESCRIBE_TYPE('\"T\"')"},
      {nullptr, nullptr, "T", "SELECT SF_DESCRIBE_TYPE('\"T\"')"},
      {"S", "P", "T", "SELECT SF_DESCRIBE_TYPE('\"S\".\"P\".\"T\"')"},
      {"", "P", "T", "SELECT SF_DESCRIBE_TYPE('\"P\".\"T\"')"},
  };
  for (const auto& r : rows) {
    char sql[1025];
    ASSERT_GT(dpi_desc_obj_sql(r.schema, r.package, r.name, sql, sizeof sql), 0) << r.sql;
    EXPECT_STREQ(sql, r.sql);
  }
  // Three names of 128 quotes each still fit the 1,024-byte query.
  const std::string q(128, '\'');
  // Each quote doubles inside the literal, so a name takes 256 bytes and three take 768. With 6
  // double quotes, 2 dots and the 27 bytes around them the query is 803 bytes long.
  char sql[1025];
  EXPECT_GT(dpi_desc_obj_sql(q.c_str(), q.c_str(), q.c_str(), sql, sizeof sql), 0);
}

TEST_F(Objects, DescribeChecksAndQueries) {
  dhobjdesc d = nullptr;
  // One length on each side of the limit: the 129-byte names fail with a client code, while the
  // 128-byte name comes back with the server's -2106.
  const std::string n128(128, 'N'), n129(129, 'N');
  struct row {
    const char* schema;
    const char* name;
    dhobjdesc* out;
    int code;
  };
  const row bad[] = {
      {"SYSDBA", nullptr, &d, DPI_ERR_INVALID_PARAM_VALUE},
      {"SYSDBA", "", &d, DPI_ERR_INVALID_PARAM_VALUE},
      {"SYSDBA", n129.c_str(), &d, DPI_ERR_INVALID_PARAM_VALUE},
      {n129.c_str(), "QZ_REC2", &d, DPI_ERR_INVALID_PARAM_VALUE},
      {"SYSDBA", "QZ_REC2", nullptr, DPI_ERR_NULL_POINTER},
      {"SYSDBA", "NO_SUCH", &d, -2106},  // the server's record
      {"SYSDBA", n128.c_str(), &d, -2106},  // 128 bytes go to the server
  };
  for (const auto& r : bad) {
    EXPECT_EQ(dpi_desc_obj(con, sb(r.schema), sb(r.name), r.out), DSQL_ERROR) << r.code;
    // One code per row, although the rows run on one connection: a describe does not add its
    // record to that of the row before.
    EXPECT_EQ(codes(), std::vector<int>{r.code});
  }
  // Expected to fail. What counts is the query it leaves in the peer's record, compared below.
  EXPECT_EQ(dpi_desc_obj(con, sb("SYSDBA"), sb("T\"1'x"), &d), DSQL_ERROR);
  // An empty schema describes by name alone.
  ASSERT_EQ(dpi_desc_obj(con, sb(""), sb("QZ_REC2"), &d), DSQL_SUCCESS) << text();
  const auto q = demo->obj_queries();
  ASSERT_GE(q.size(), 2u);
  // Taken from the back, because rows of the table above that went to the server left queries of
  // their own. The last two are the failed quoted name and the successful describe without a
  // schema.
  EXPECT_EQ(q[q.size() - 2], "SELECT SF_DESCRIBE_TYPE('\"SYSDBA\".\"T\"\"1''x\"')");
  EXPECT_EQ(q.back(), "SELECT SF_DESCRIBE_TYPE('\"QZ_REC2\"')");
  EXPECT_EQ(dpi_free_obj_desc(d), DSQL_SUCCESS);
  // A describe form longer than the call's own 512-byte buffer.
  ASSERT_EQ(dpi_desc_obj(con, sb("SYSDBA"), sb("QZ_WIDE"), &d), DSQL_SUCCESS) << text();
  EXPECT_EQ(attr32(d, 0, DSQL_ATTR_OBJ_FIELD_COUNT), 60);
  // Seven characters and the terminator fill the eight bytes exactly, so the name comes back whole
  // and with plain success.
  char name[8];
  slength len = 0;
  ASSERT_EQ(dpi_get_obj_desc_attr(d, 0, DSQL_ATTR_OBJ_NAME, name, sizeof name, &len), DSQL_SUCCESS);
  EXPECT_STREQ(name, "QZ_WIDE");
  EXPECT_EQ(dpi_free_obj_desc(d), DSQL_SUCCESS);
  // Not logged in.
  dhcon other = nullptr;
  ASSERT_EQ(dpi_alloc_con(env, &other), DSQL_SUCCESS);
  EXPECT_EQ(dpi_desc_obj(other, sb("SYSDBA"), sb("QZ_REC2"), &d), DSQL_ERROR);
  // The record belongs to the connection the call was made on, so it is read from other; codes()
  // would look at the fixture's connection.
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_DBC, other), std::vector<int>{DPI_ERR_CON_NOT_OPENED});
  dpi_free_con(other);
}

TEST_F(Objects, DescriptorAttributes) {
  dhobjdesc rec = describe("QZ_REC2"), arr = describe("QZ_INTARR"), pt = describe("QZ_POINT"), map = describe("QZ_MAP");
  ASSERT_TRUE(rec && arr && pt && map);
  struct row {
    dhobjdesc d;
    udint4 n;
    udint2 id;
    i32 want;
    // Picks attr32 or attr16, and with it the length the attribute must report.
    bool wide;
  };
  // Asking the record or the class for a key type is not an error: both answer -1000. The keyed
  // table answers with the type of its key.
  const row rows[] = {
      {rec, 0, DSQL_ATTR_OBJ_TYPE, DSQL_RECORD, false},
      {rec, 0, DSQL_ATTR_OBJ_FIELD_COUNT, 2, true},
      {rec, 1, DSQL_ATTR_OBJ_TYPE, DSQL_INT, false},
      {rec, 2, DSQL_ATTR_OBJ_TYPE, DSQL_VARCHAR, false},
      {rec, 2, DSQL_ATTR_OBJ_PREC, 20, false},
      {rec, 0, DSQL_ATTR_OBJ_KEY_TYPE, -1000, false},
      {rec, 0, DSQL_ATTR_OBJ_CLNT_TYPE, 0, false},
      {arr, 0, DSQL_ATTR_OBJ_TYPE, DSQL_ARRAY, false},
      {arr, 0, DSQL_ATTR_OBJ_FIELD_COUNT, 1, true},
      {pt, 0, DSQL_ATTR_OBJ_TYPE, DSQL_CLASS, false},
      {pt, 0, DSQL_ATTR_OBJ_FIELD_COUNT, 2, true},
      {pt, 0, DSQL_ATTR_OBJ_KEY_TYPE, -1000, false},
      {map, 0, DSQL_ATTR_OBJ_KEY_TYPE, DSQL_VARCHAR, false},
      {map, 0, DSQL_ATTR_OBJ_CLNT_TYPE, 3, false},
      {map, 0, 11, 0, true},
  };
  for (const auto& r : rows)
    EXPECT_EQ(r.wide ? attr32(r.d, r.n, r.id) : attr16(r.d, r.n, r.id), r.want) << r.id << " of field " << r.n;
  // Errors.
  i32 v = 0;
  slength len = 0;
  struct bad {
    dhobjdesc d;
    udint4 n;
    udint2 id;
    void* buf;
    int code;
  };
  // The record has two fields, so index 3 is the first past the end. Attribute 11 was accepted
  // above while 12 and 0 are not. The name is an attribute of the type as a whole, so asking it of
  // field 1 fails although field 0 has it.
  const bad bads[] = {
      {rec, 0, 12, &v, DPI_ERR_INVALID_ATTR},     {rec, 0, 0, &v, DPI_ERR_INVALID_ATTR},
      {rec, 0, DSQL_ATTR_OBJ_TYPE, nullptr, DPI_ERR_INVALID_DATA_BUF},
      {rec, 3, DSQL_ATTR_OBJ_TYPE, &v, DPI_ERR_DESC_INDEX},
      {rec, 1, DSQL_ATTR_OBJ_DESC, &v, DPI_ERR_DESC_INDEX},  // a scalar field
      {rec, 0, DSQL_ATTR_OBJ_DESC, &v, DPI_ERR_DESC_INDEX},
      {rec, 1, DSQL_ATTR_OBJ_NAME, &v, DPI_ERR_INVALID_ATTR},
  };
  for (const auto& b : bads) {
    EXPECT_EQ(dpi_get_obj_desc_attr(b.d, b.n, b.id, b.buf, 8, &len), DSQL_ERROR) << b.id;
    EXPECT_EQ(desc_codes(b.d), std::vector<int>{b.code}) << b.id;
  }
  // The kind of handle is checked before use: a live statement handle in the descriptor's place is
  // turned down.
  EXPECT_EQ(dpi_get_obj_desc_attr(stmt, 0, 1, &v, 8, &len), DSQL_INVALID_HANDLE);
  // Texts: cut with 70004 and the full length.
  char name[32];
  ASSERT_EQ(dpi_get_obj_desc_attr(rec, 0, DSQL_ATTR_OBJ_NAME, name, sizeof name, &len), DSQL_SUCCESS);
  EXPECT_STREQ(name, "QZ_REC2");
  EXPECT_EQ(len, 7);
  // Four bytes hold three characters and the terminator. The length stays 7, the full name, from
  // which a caller can work out the buffer it needs.
  EXPECT_EQ(dpi_get_obj_desc_attr(rec, 0, DSQL_ATTR_OBJ_NAME, name, 4, &len), DSQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(name, "QZ_");
  EXPECT_EQ(len, 7);
  EXPECT_EQ(desc_codes(rec), std::vector<int>{DPI_WARN_STR_TRUNCATE});
  ASSERT_EQ(dpi_get_obj_desc_attr(rec, 0, DSQL_ATTR_OBJ_SCHAME, name, sizeof name, &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 0);  // not a class: empty, nothing asked of the server
  // A class's schema is asked once.
  const size_t before = demo->obj_queries().size();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(dpi_get_obj_desc_attr(pt, 0, DSQL_ATTR_OBJ_SCHAME, name, sizeof name, &len), DSQL_SUCCESS)
        << api_diag_text(DSQL_HANDLE_OBJDESC, pt, 1);
    EXPECT_STREQ(name, "SYSDBA");
  }
  const auto q = demo->obj_queries();
  // Two reads, one more query: the second read is answered from what the descriptor kept of the
  // first.
  ASSERT_EQ(q.size(), before + 1);
  EXPECT_EQ(q.back(), "SELECT NAME INTO ? FROM SYSOBJECTS WHERE ID=150");
}

// The UTF-16 form of the name and schema: the full size in bytes, a cut
// without a record, other attributes as the narrow call gives them.
TEST_F(Objects, DescriptorAttributesInUtf16) {
  dhobjdesc rec = describe("QZ_REC2"), pt = describe("QZ_POINT");
  ASSERT_TRUE(rec && pt);
  const std::u16string want = u"QZ_REC2";
  char16_t w[32];
  slength len = 0;
  ASSERT_EQ(dpi_get_obj_desc_attrW(rec, 0, DSQL_ATTR_OBJ_NAME, w, sizeof w, &len), DSQL_SUCCESS);
  EXPECT_EQ(std::u16string(w), want);
  // Seven UTF-16 units of two bytes each; the terminator is not counted.
  EXPECT_EQ(len, 14);
  // Capacities are in bytes. 8 bytes hold three units and the terminator, 2 bytes hold the
  // terminator alone, and 1 byte cannot hold even that, so the buffer is left as it was.
  struct cut {
    udint4 cap;
    std::u16string text;
  } cuts[] = {{8, u"QZ_"}, {2, u""}, {1, u"?"}};
  for (const auto& c : cuts) {
    // Refilled on each pass so that an untouched buffer, which still reads "?", can be told from
    // one that received an empty string.
    w[0] = u'?';
    w[1] = 0;
    EXPECT_EQ(dpi_get_obj_desc_attrW(rec, 0, DSQL_ATTR_OBJ_NAME, w, c.cap, &len), DSQL_SUCCESS_WITH_INFO) << c.cap;
    EXPECT_EQ(std::u16string(w), c.text) << c.cap;
    EXPECT_EQ(len, 14) << c.cap;
    EXPECT_TRUE(desc_codes(rec).empty()) << c.cap;
  }
  ASSERT_EQ(dpi_get_obj_desc_attrW(pt, 0, DSQL_ATTR_OBJ_SCHAME, w, sizeof w, &len), DSQL_SUCCESS);
  EXPECT_EQ(std::u16string(w), u"SYSDBA");
  i32 v = 0;
  EXPECT_EQ(dpi_get_obj_desc_attrW(rec, 0, DSQL_ATTR_OBJ_FIELD_COUNT, &v, sizeof v, &len), DSQL_SUCCESS);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(dpi_get_obj_desc_attrW(rec, 0, DSQL_ATTR_OBJ_NAME, nullptr, 8, &len), DSQL_ERROR);
}

// A record holding a record: the child descriptor of the composite field.
TEST_F(Objects, ChildDescriptorsAndFree) {
  // The descriptor of a described column carries a copy of its type.
  ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE P (ID INT, R QZ_REC2, A QZ_INTARR)")), DSQL_SUCCESS);
  // Prepare alone is enough for the row descriptor to know the columns and their composite types;
  // the query is not executed before they are read.
  ASSERT_EQ(dpi_prepare(stmt, sb("SELECT R, A FROM P")), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
  dhdesc ird = nullptr;
  // The handle is fetched once and used again after the statement has run another text: it stays
  // the statement's row descriptor and then describes the new columns.
  ASSERT_EQ(dpi_get_stmt_attr(stmt, DSQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), DSQL_SUCCESS);
  dhobjdesc from_col = nullptr;
  ASSERT_EQ(dpi_get_desc_field(ird, 1, DSQL_DESC_OBJ_DESCRIPTOR, &from_col, 0, nullptr), DSQL_SUCCESS)
      << api_diag_text(DSQL_HANDLE_DESC, ird, 1);
  ASSERT_NE(from_col, nullptr);
  EXPECT_EQ(attr16(from_col, 0, DSQL_ATTR_OBJ_TYPE), DSQL_RECORD);
  EXPECT_EQ(attr32(from_col, 0, DSQL_ATTR_OBJ_FIELD_COUNT), 2);
  // A scalar column has none.
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT ID FROM P")), DSQL_SUCCESS);
  dhobjdesc none = nullptr;
  EXPECT_EQ(dpi_get_desc_field(ird, 1, DSQL_DESC_OBJ_DESCRIPTOR, &none, 0, nullptr), DSQL_ERROR);
  dpi_close_cursor(stmt);
  // Class attributes of class type are not among the demo types: a tree
  // built here gives the record a composite field.
  dhobjdesc arr = describe("QZ_INTARR");
  // The cast opens the internal structure, because the test has to change the type tree behind the
  // handle.
  dpi_obj_desc* top = static_cast<dpi_obj_desc*>(arr);
  // The array's element is scalar: no child.
  dhobjdesc child = nullptr;
  EXPECT_EQ(dpi_get_obj_desc_attr(arr, 1, DSQL_ATTR_OBJ_DESC, &child, 8, nullptr), DSQL_ERROR);
  // Make the element composite by giving it the record's tree (shared, for
  // the child lookup only) and ask twice.
  dpi_dtype saved = dpi_obj_of(top->type)->elem_type;
  dpi_obj_of(top->type)->elem_type = static_cast<dpi_obj_desc*>(from_col)->own_type;
  dhobjdesc c1 = nullptr, c2 = nullptr;
  ASSERT_EQ(dpi_get_obj_desc_attr(arr, 1, DSQL_ATTR_OBJ_DESC, &c1, 8, nullptr), DSQL_SUCCESS);
  ASSERT_EQ(dpi_get_obj_desc_attr(arr, 1, DSQL_ATTR_OBJ_DESC, &c2, 8, nullptr), DSQL_SUCCESS);
  // The child is made on the first request and kept by its parent, so asking again gives the same
  // handle and not a second one to free.
  EXPECT_EQ(c1, c2);
  EXPECT_EQ(attr32(c1, 0, DSQL_ATTR_OBJ_FIELD_COUNT), 2);
  // A child belongs to the descriptor it came from. The caller cannot free it alone, and the
  // refusal leaves it usable for the bind below.
  EXPECT_EQ(dpi_free_obj_desc(c1), DSQL_ERROR);
  EXPECT_EQ(desc_codes(c1), std::vector<int>{DPI_ERR_INVALID_OBJECT_DESCRIPTOR});
  // An object bound to the child keeps the top descriptor in use.
  dhobj o = nullptr;
  ASSERT_EQ(dpi_alloc_obj(con, &o), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_obj_desc(o, c1), DSQL_SUCCESS);
  // The use counts for the whole tree of descriptors: the object is bound to the child, yet it is
  // the parent that cannot go.
  EXPECT_EQ(dpi_free_obj_desc(arr), DSQL_ERROR);
  EXPECT_EQ(desc_codes(arr), std::vector<int>{DPI_ERR_DESCRIPTOR_IN_USED});
  // It is the binding that holds the descriptor, not the object's existence: after the unbind arr
  // can be freed while o is still allocated.
  ASSERT_EQ(dpi_unbind_obj_desc(o), DSQL_SUCCESS);
  // Must come before arr is freed. Its element still points into the tree of from_col, and freeing
  // arr in that state would release a tree that another descriptor uses.
  dpi_obj_of(top->type)->elem_type = saved;
  EXPECT_EQ(dpi_free_obj_desc(arr), DSQL_SUCCESS);
  EXPECT_EQ(dpi_free_obj(o), DSQL_SUCCESS);
  // from_col and the rest go at logout.
}

// Follows a class object with two fixed slots and an array object that grows, from unbound through
// filled to unbound again. The steps build on each other, so changing their order changes the
// expected codes.
TEST_F(Objects, SlotsAndStates) {
  dhobjdesc pt = describe("QZ_POINT"), arr = describe("QZ_INTARR");
  dhobj o = nullptr, a = nullptr;
  // The generic handle call and dpi_alloc_obj are both used on purpose: they must give objects
  // that behave alike. The frees below are mixed in the same way.
  ASSERT_EQ(dpi_alloc_handle(DSQL_HANDLE_OBJECT, con, &o), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_obj(con, &a), DSQL_SUCCESS);
  i32 x = 5, y = 7;
  // Without a descriptor the object has no slots to check the index against, so the write is
  // refused.
  EXPECT_EQ(dpi_set_obj_val(o, 1, DSQL_C_SLONG, &x, 4), DSQL_ERROR);
  EXPECT_EQ(obj_codes(o), std::vector<int>{DPI_ERR_UNKNOWN_OBJECT_TYPE});
  EXPECT_EQ(dpi_bind_obj_desc(o, stmt), DSQL_ERROR);
  EXPECT_EQ(obj_codes(o), std::vector<int>{DPI_ERR_INVALID_OBJECT_DESCRIPTOR});
  ASSERT_EQ(dpi_bind_obj_desc(o, pt), DSQL_SUCCESS);
  // Binding is refused while a descriptor is bound, even when it is the same one;
  // dpi_unbind_obj_desc has to come first.
  EXPECT_EQ(dpi_bind_obj_desc(o, pt), DSQL_ERROR);
  EXPECT_EQ(obj_codes(o), std::vector<int>{DPI_ERR_OBJECT_HANDLE_HAS_BEEN});
  ASSERT_EQ(dpi_bind_obj_desc(a, arr), DSQL_SUCCESS);
  struct row {
    dhobj h;
    udint4 n;
    slength len;
    int rc;
    int code;
  };
  // The order of the rows matters. The class has slots 1 and 2 and nothing else. The array accepts
  // an index up to one past its present end: with one element, slot 3 is refused; after slot 2 is
  // set, slot 3 is accepted. Length -1 stores NULL.
  const row rows[] = {
      {o, 0, 4, DSQL_ERROR, DPI_ERR_DESC_INDEX},  {o, 1, 4, DSQL_SUCCESS, 0},
      {o, 2, -1, DSQL_SUCCESS, 0},                {o, 3, 4, DSQL_ERROR, DPI_ERR_DESC_INDEX},
      {a, 1, 4, DSQL_SUCCESS, 0},                 {a, 3, 4, DSQL_ERROR, DPI_ERR_DESC_INDEX},
      {a, 2, 4, DSQL_SUCCESS, 0},                 {a, 3, 4, DSQL_SUCCESS, 0},  // appends
  };
  for (const auto& r : rows) {
    EXPECT_EQ(dpi_set_obj_val(r.h, r.n, DSQL_C_SLONG, &x, r.len), r.rc) << r.n;
    if (r.code != 0) {
      EXPECT_EQ(obj_codes(r.h), std::vector<int>{r.code}) << r.n;
    }
  }
  i32 count = 0;
  slength len = 0;
  // The count is written and 4 reported although the buffer length given is 0: for this attribute
  // the length argument does not limit the write.
  ASSERT_EQ(dpi_get_obj_attr(a, 0, DSQL_ATTR_OBJ_VAL_COUNT, &count, 0, &len), DSQL_SUCCESS);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(len, 4);
  ASSERT_EQ(dpi_get_obj_attr(o, 0, DSQL_ATTR_OBJ_VAL_COUNT, &count, 0, &len), DSQL_SUCCESS);
  // The NULL in slot 2 counts as a value.
  EXPECT_EQ(count, 2);
  // The record of this failure does not show up when the codes are read below: the next attribute
  // call empties the area before adding its own. dpi_get_obj_val does not, which is why the two
  // kinds of call are mixed here.
  EXPECT_EQ(dpi_get_obj_attr(o, 0, 2, &count, 0, &len), DSQL_ERROR);
  EXPECT_EQ(dpi_get_obj_attr(o, 0, DSQL_ATTR_OBJ_VAL_COUNT, nullptr, 0, &len), DSQL_ERROR);
  // Reads: values are referenced, a NULL slot reads -1, a buffer shorter
  // than the cell or overlapping it is refused.
  x = 41;
  // The slot was set when x was 5 and is read after x became 41, so the result shows which one the
  // object holds. All bits of big start as ones, to make visible how many bytes were written.
  i64 big = -1;
  ASSERT_EQ(dpi_get_obj_val(o, 1, DSQL_C_SLONG, &big, sizeof big, &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 4);  // the cell's length, not the buffer's
  // On a little-endian machine the four bytes copied land in the low half, and the high half keeps
  // its ones.
  EXPECT_EQ(static_cast<i32>(big & 0xFFFFFFFF), 41);
  EXPECT_EQ(big >> 32, -1);  // nothing past the cell copied
  ASSERT_EQ(dpi_get_obj_val(o, 2, DSQL_C_SLONG, &y, 4, &len), DSQL_SUCCESS);
  EXPECT_EQ(len, -1);
  // NULL is reported through the length alone, so reading a NULL slot without a place for it has
  // to fail.
  EXPECT_EQ(dpi_get_obj_val(o, 2, DSQL_C_SLONG, &y, 4, nullptr), DSQL_ERROR);
  // Reads add to the area without clearing it.
  EXPECT_EQ(obj_codes(o), (std::vector<int>{DPI_ERR_INVALID_DATA_BUF, DPI_ERR_INVALID_IND_PTR}));
  i16 small = 0;
  // Two bytes cannot take the four-byte cell. The next call passes x itself, the very variable the
  // slot points at, so source and target would overlap.
  EXPECT_EQ(dpi_get_obj_val(o, 1, DSQL_C_SLONG, &small, 2, &len), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_get_obj_val(o, 1, DSQL_C_SLONG, &x, 4, &len), DSQL_INVALID_HANDLE);
  // With no buffer the call still tells the length, which lets a caller ask for the size first.
  EXPECT_EQ(dpi_get_obj_val(o, 1, DSQL_C_SLONG, nullptr, 0, &len), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(dpi_get_obj_val(o, 3, DSQL_C_SLONG, &y, 4, &len), DSQL_ERROR);
  // Node writes into anything but a keyed table.
  EXPECT_EQ(dpi_set_indtab_node(o, DSQL_C_NCHAR, (void*)"k", 1, DSQL_C_SLONG, &x, 4), DSQL_ERROR);
  EXPECT_EQ(obj_codes(o), std::vector<int>{DPI_ERR_NOT_SUPPORT});
  // A bound object keeps its descriptor in use; freeing the object unbinds.
  EXPECT_EQ(dpi_free_obj_desc(pt), DSQL_ERROR);
  EXPECT_EQ(dpi_free_handle(DSQL_HANDLE_OBJECT, o), DSQL_SUCCESS);
  EXPECT_EQ(dpi_free_obj_desc(pt), DSQL_SUCCESS);
  // An unbound read has nothing; unbind drops the values.
  ASSERT_EQ(dpi_unbind_obj_desc(a), DSQL_SUCCESS);
  EXPECT_EQ(dpi_get_obj_val(a, 1, DSQL_C_SLONG, &y, 4, &len), DSQL_INVALID_HANDLE);
  // Unbinding an object that is not bound succeeds, so clean-up code may call it twice.
  EXPECT_EQ(dpi_unbind_obj_desc(a), DSQL_SUCCESS);
  // There is no object to carry the record of this failure, so it goes to the connection.
  EXPECT_EQ(dpi_alloc_obj(con, nullptr), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_NULL_POINTER});
  // a is left for logout to free.
}

// Covers tables addressed by key instead of position, first with text keys on a described type,
// then with integer keys on a type made by hand.
TEST_F(Objects, KeyedIndexTableNodes) {
  dhobjdesc map = describe("QZ_MAP");
  dhobj m = nullptr;
  ASSERT_EQ(dpi_alloc_obj(con, &m), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_obj_desc(m, map), DSQL_SUCCESS);
  i32 v1 = 1, v2 = 2, v3 = 3;
  // "Key" and "KEY" name the same entry of this table, so three writes leave two nodes.
  char k1[] = "Key", k2[] = "KEY", k3[] = "other";
  ASSERT_EQ(dpi_set_indtab_node(m, DSQL_C_NCHAR, k1, 3, DSQL_C_SLONG, &v1, 4), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_indtab_node(m, DSQL_C_NCHAR, k2, 3, DSQL_C_SLONG, &v2, 4), DSQL_SUCCESS);  // replaces
  ASSERT_EQ(dpi_set_indtab_node(m, DSQL_C_NCHAR, k3, 5, DSQL_C_SLONG, &v3, 4), DSQL_SUCCESS);
  auto* o = static_cast<dpi_obj*>(m);
  ASSERT_EQ(o->node_count, 2);
  // The first node now points at v2: the second write replaced the element in place and the node
  // kept its position.
  EXPECT_EQ(o->node_first->elem, &v2);
  i32 count = 0;
  ASSERT_EQ(dpi_get_obj_attr(m, 0, DSQL_ATTR_OBJ_VAL_COUNT, &count, 0, nullptr), DSQL_SUCCESS);
  EXPECT_EQ(count, 2);
  // Eleven bytes, more than the key type of this table allows.
  char long_key[] = "eleven byte";
  EXPECT_EQ(dpi_set_indtab_node(m, DSQL_C_NCHAR, long_key, 11, DSQL_C_SLONG, &v1, 4), DSQL_ERROR);
  EXPECT_EQ(obj_codes(m), std::vector<int>{DPI_ERR_INVALID_DATA_LEN});
  // A keyed table cannot be written by position, since a position says nothing about the key.
  // Reading by position does work on values that came from the server.
  EXPECT_EQ(dpi_set_obj_val(m, 1, DSQL_C_SLONG, &v1, 4), DSQL_ERROR);
  EXPECT_EQ(obj_codes(m), std::vector<int>{DPI_ERR_INVALID_OPERATION});
  EXPECT_EQ(dpi_free_obj(m), DSQL_SUCCESS);

  // INT keys travel in the key pointer argument; keys equal in their low
  // 32 bits name one node.  The tree comes from the peer's own encoder.
  const qzp::ptype key = qzp::pt_scalar(7, 4);
  const qzp::bytes form = qzp::describe_form(qzp::pt_indtab("IMAP", 3, &key, qzp::pt_scalar(2, 10)));
  dpi_dtype t{};
  u32 off = 0;
  ASSERT_EQ(dpi_type_unpack(form.data(), static_cast<u32>(form.size()), &off, &t), DPI_SUCCESS);
  // A diagnostic area of the test's own, passed in place of the connection's.
  dpi_diag scratch;
  dpi_init_diag(&scratch, DPI_HNDL_CON, nullptr);
  dpi_obj_desc* imap = nullptr;
  ASSERT_EQ(dpi_get_obj_desc_with_new_desc(&scratch, static_cast<dpi_con*>(con), &t, &imap), 0);
  // The type is released before the descriptor is used, which works because this call gives imap a
  // tree of its own. dpi_get_obj_desc differs: it shares the caller's tree.
  dpi_free_type_desc(&t);
  dpi_deinit_diag(&scratch);
  ASSERT_EQ(dpi_alloc_obj(con, &m), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_obj_desc(m, imap), DSQL_SUCCESS);
  char e1[] = "one", e2[] = "two";
  // The second key is 2^32 + 5 = 4294967301, whose low 32 bits are 5 again. It needs pointers of
  // 64 bits.
  const uintptr_t k5 = 5, k5_high = (uintptr_t{1} << 32) | 5;
  ASSERT_EQ(dpi_set_indtab_node(m, DSQL_C_SLONG, reinterpret_cast<void*>(k5), 4, DSQL_C_NCHAR, e1, 3), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_indtab_node(m, DSQL_C_SLONG, reinterpret_cast<void*>(k5_high), 4, DSQL_C_NCHAR, e2, 3),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_indtab_node(m, DSQL_C_SLONG, reinterpret_cast<void*>(uintptr_t{6}), 4, DSQL_C_NCHAR, e2, 3),
            DSQL_SUCCESS);
  o = static_cast<dpi_obj*>(m);
  // Keys 5 and 6 remain. The write under the high key found the node of 5 and replaced "one" with
  // "two".
  ASSERT_EQ(o->node_count, 2);
  EXPECT_EQ(o->node_first->elem, e2);
  // A key longer than an INT key type's "length" is not a text key: kept.
  EXPECT_EQ(dpi_set_indtab_node(m, DSQL_C_SLONG, reinterpret_cast<void*>(uintptr_t{7}), 40, DSQL_C_NCHAR, e1, 3),
            DSQL_SUCCESS);
  EXPECT_EQ(dpi_free_obj(m), DSQL_SUCCESS);
  EXPECT_EQ(dpi_free_obj_desc(imap), DSQL_SUCCESS);
}

// A descriptor of a type the caller holds shares its tree: freeing the
// descriptor leaves the tree to its owner.
TEST_F(Objects, ADescriptorOfAGivenTypeSharesItsTree) {
  const qzp::bytes form = qzp::describe_form(qzp::pt_record("PAIR", {qzp::pt_scalar(7, 4), qzp::pt_scalar(2, 10)}));
  dpi_dtype t{};
  u32 off = 0;
  ASSERT_EQ(dpi_type_unpack(form.data(), static_cast<u32>(form.size()), &off, &t), DPI_SUCCESS);
  dhobjdesc d = nullptr;
  // Without a diagnostic area of the caller's, failures are recorded on the connection, as the
  // refusals below show.
  ASSERT_EQ(dpi_get_obj_desc(nullptr, con, &t, &d), 0);
  auto* od = static_cast<dpi_obj_desc*>(d);
  EXPECT_EQ(od->type_borrowed, 1);
  EXPECT_EQ(od->type->obj_type, t.obj_type);
  EXPECT_EQ(attr32(d, 0, DSQL_ATTR_OBJ_FIELD_COUNT), 2);
  EXPECT_EQ(attr16(d, 2, DSQL_ATTR_OBJ_TYPE), DSQL_VARCHAR);
  // The descriptor goes before the type: it points into the tree of t and must not outlive it.
  EXPECT_EQ(dpi_free_obj_desc(d), DSQL_SUCCESS);
  ASSERT_NE(dpi_obj_of(&t)->field_first, nullptr);  // the tree is still the caller's
  EXPECT_EQ(dpi_obj_of(&t)->field_first->type.type, 7);
  // Refusals: not a connection, no type, no place for the descriptor.
  EXPECT_EQ(dpi_get_obj_desc(nullptr, stmt, &t, &d), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_get_obj_desc(nullptr, con, nullptr, &d), -1);
  ASSERT_FALSE(codes().empty());
  EXPECT_EQ(codes().back(), DPI_ERR_NULL_POINTER);
  dpi_diag own;
  dpi_init_diag(&own, DPI_HNDL_CON, nullptr);
  EXPECT_EQ(dpi_get_obj_desc(&own, con, &t, nullptr), -1);
  // The record went to the area passed in, the other choice besides the connection.
  EXPECT_EQ(own.count, 1u);
  dpi_deinit_diag(&own);
  // With the tree merely borrowed by the descriptor, this is the call that releases it.
  dpi_free_type_desc(&t);
}

// Every allocation of describe, allocate and bind failing in turn: the
// call fails with -70017 and leaves nothing behind (the ASan build checks).
TEST_F(Objects, AllocationFailures) {
  bool described = false;
  // Fails the first allocation, then the second and so on, until n is larger than the number of
  // allocations a describe makes and the call succeeds. The bound of 40 stops the loop if that
  // never happens, and the check after it then fails.
  for (i32 n = 1; n < 40 && !described; ++n) {
    dhobjdesc d = nullptr;
    dpi_obj_alloc_fail_in(n);
    const DPIRETURN rc = dpi_desc_obj(con, sb("SYSDBA"), sb("QZ_POINT"), &d);
    // Switched off at once: in the pass that succeeds the count was not used up, and it would
    // otherwise fail an allocation of a later call.
    dpi_obj_alloc_fail_in(0);
    if (rc == DSQL_SUCCESS) {
      described = true;
      dhobj o = nullptr;
      dpi_obj_alloc_fail_in(1);
      EXPECT_EQ(dpi_alloc_obj(con, &o), DSQL_ERROR);
      EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_OUT_OF_MEMORY});
      // Succeeds without switching the failure off, because an armed failure hits one allocation
      // and is then spent.
      ASSERT_EQ(dpi_alloc_obj(con, &o), DSQL_SUCCESS);
      dpi_obj_alloc_fail_in(1);
      EXPECT_EQ(dpi_bind_obj_desc(o, d), DSQL_ERROR);
      EXPECT_EQ(obj_codes(o), std::vector<int>{DPI_ERR_OUT_OF_MEMORY});
      EXPECT_EQ(dpi_bind_obj_desc(o, d), DSQL_SUCCESS);  // nothing was half bound
      EXPECT_EQ(dpi_free_obj(o), DSQL_SUCCESS);
      EXPECT_EQ(dpi_free_obj_desc(d), DSQL_SUCCESS);
    } else {
      EXPECT_EQ(rc, DSQL_ERROR);
      EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_OUT_OF_MEMORY}) << n;
    }
  }
  // Without this, a describe that failed in all passes would go unnoticed, since each failure
  // looks as expected.
  EXPECT_TRUE(described);
}

// An object parameter typed by the application takes its tree from the
// object descriptor set on the APD record.
TEST_F(Objects, ParameterTypeFromTheApdDescriptor) {
  dhobjdesc rec = describe("QZ_REC2");
  // The two records are filled by hand, without a statement, so that the type decision is tested
  // on its own.
  dpi_apd_rec apd{};
  dpi_ipd_rec ipd{};
  ipd.tb.type = DSQL_RECORD;
  dpi_dtype t{};
  EXPECT_EQ(dpi_set_dtype_info(&t, &apd, &ipd), DPI_ERR_NO_OBJ_DESC);
  apd.obj_desc = stmt;  // not a descriptor
  EXPECT_EQ(dpi_set_dtype_info(&t, &apd, &ipd), DPI_ERR_NO_OBJ_DESC);
  apd.obj_desc = rec;
  ASSERT_EQ(dpi_set_dtype_info(&t, &apd, &ipd), DPI_SUCCESS);
  EXPECT_EQ(t.type, 121);
  // The obj_type is the one of the descriptor, handed on as it is and not built anew.
  EXPECT_EQ(t.obj_type, static_cast<dpi_obj_desc*>(rec)->type->obj_type);
}

// Describe on the peer, build a value, bind it, insert, select it back and
// read it: the peer reads what was sent with its own decoder.
TEST_F(Objects, EndToEndRecordAndArray) {
  ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE T (ID INT, R QZ_REC2, A QZ_INTARR)")), DSQL_SUCCESS);
  dhobjdesc rd = describe("QZ_REC2"), ad = describe("QZ_INTARR");
  dhobj r = nullptr, a = nullptr;
  ASSERT_EQ(dpi_alloc_obj(con, &r), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_obj(con, &a), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_obj_desc(r, rd), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_obj_desc(a, ad), DSQL_SUCCESS);
  i32 id = 1, f1 = 42, e[3] = {7, -8, 9};
  char f2[] = "hello";
  // The slots keep the addresses of f1, f2 and e, which therefore have to hold their values until
  // the execute.
  ASSERT_EQ(dpi_set_obj_val(r, 1, DSQL_C_SLONG, &f1, 4), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_obj_val(r, 2, DSQL_C_NCHAR, f2, 5), DSQL_SUCCESS);
  for (udint4 k = 0; k < 3; ++k) ASSERT_EQ(dpi_set_obj_val(a, k + 1, DSQL_C_SLONG, &e[k], 4), DSQL_SUCCESS);
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO T VALUES (?, ?, ?)")), DSQL_SUCCESS)
      << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &id, 4, nullptr), DSQL_SUCCESS);
  // The parameter is the address of the variable holding the handle, and its size is that of the
  // handle. The object's content is picked up at execute, so the second execute sends new values
  // without binding again.
  ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_RECORD, DSQL_RECORD, 0, 0, &r, sizeof r, nullptr),
            DSQL_SUCCESS)
      << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
  ASSERT_EQ(dpi_bind_param(stmt, 3, DSQL_PARAM_INPUT, DSQL_C_ARRAY, DSQL_ARRAY, 0, 0, &a, sizeof a, nullptr),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
  // A second row: a NULL field and an empty array.
  id = 2;
  // The length makes the field NULL, whatever the pointer refers to. Slot 1 still points at f1, so
  // the second row holds 42 as well.
  ASSERT_EQ(dpi_set_obj_val(r, 2, DSQL_C_NCHAR, f2, -1), DSQL_SUCCESS);
  // Unbinding drops the three elements and binding again gives an array of none. The handle does
  // not change, so the parameter bound to it stays valid.
  ASSERT_EQ(dpi_unbind_obj_desc(a), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_obj_desc(a, ad), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
  EXPECT_EQ(demo->obj_values("T", "R"), (std::vector<std::string>{"{42,'hello'}", "{42,NULL}"}));
  EXPECT_EQ(demo->obj_values("T", "A"), (std::vector<std::string>{"[7,-8,9]", "[]"}));
  ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);

  // Select them back into the same handles.
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT R, A FROM T")), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
  slength ind[2] = {};
  // The handles that sent the values now receive them: they are still bound to their descriptors,
  // and the fetch puts the server's values in place of the application's.
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_RECORD, &r, sizeof r, &ind[0]), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_col(stmt, 2, DSQL_C_ARRAY, &a, sizeof a, &ind[1]), DSQL_SUCCESS);
  ASSERT_EQ(dpi_fetch(stmt, nullptr), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
  // The application's variables are wiped, so that 42 and "hello" below can come from the server's
  // values alone.
  f1 = 0;
  std::memset(f2, 0, sizeof f2);
  char text[16] = {};
  i32 got = 0;
  slength len = 0;
  ASSERT_EQ(dpi_get_obj_val(r, 1, DSQL_C_SLONG, &got, 4, &len), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_OBJECT, r, 1);
  EXPECT_EQ(got, 42);
  ASSERT_EQ(dpi_get_obj_val(r, 2, DSQL_C_NCHAR, text, sizeof text, &len), DSQL_SUCCESS);
  EXPECT_STREQ(text, "hello");
  EXPECT_EQ(len, 5);
  // Server values convert: the INT field read as text.
  ASSERT_EQ(dpi_get_obj_val(r, 1, DSQL_C_NCHAR, text, sizeof text, &len), DSQL_SUCCESS);
  EXPECT_STREQ(text, "42");
  i32 count = 0;
  ASSERT_EQ(dpi_get_obj_attr(a, 0, DSQL_ATTR_OBJ_VAL_COUNT, &count, 0, nullptr), DSQL_SUCCESS);
  ASSERT_EQ(count, 3);
  for (udint4 k = 0; k < 3; ++k) {
    ASSERT_EQ(dpi_get_obj_val(a, k + 1, DSQL_C_SLONG, &got, 4, &len), DSQL_SUCCESS);
    EXPECT_EQ(got, e[k]);
  }
  // The same objects are filled again: nothing of the first row may remain, neither the text nor
  // the three elements.
  ASSERT_EQ(dpi_fetch(stmt, nullptr), DSQL_SUCCESS);
  ASSERT_EQ(dpi_get_obj_val(r, 2, DSQL_C_NCHAR, text, sizeof text, &len), DSQL_SUCCESS);
  EXPECT_EQ(len, -1);
  ASSERT_EQ(dpi_get_obj_attr(a, 0, DSQL_ATTR_OBJ_VAL_COUNT, &count, 0, nullptr), DSQL_SUCCESS);
  EXPECT_EQ(count, 0);
  // One application write drops every server value first.
  ASSERT_EQ(dpi_set_obj_val(r, 1, DSQL_C_SLONG, &f1, 4), DSQL_SUCCESS);
  ASSERT_EQ(dpi_get_obj_val(r, 2, DSQL_C_NCHAR, text, sizeof text, &len), DSQL_SUCCESS);
  EXPECT_EQ(len, -1);
  // The state tells whose values the object holds; after the write they are the application's
  // again.
  EXPECT_EQ(static_cast<dpi_obj*>(r)->state, DPI_OBJ_APP);
  dpi_close_cursor(stmt);
}

TEST_F(Objects, EndToEndClassAndKeyedTable) {
  ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE C (P QZ_POINT, M QZ_MAP)")), DSQL_SUCCESS);
  dhobjdesc pd = describe("QZ_POINT"), md = describe("QZ_MAP");
  dhobj p = nullptr, m = nullptr;
  ASSERT_EQ(dpi_alloc_obj(con, &p), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_obj(con, &m), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_obj_desc(p, pd), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_obj_desc(m, md), DSQL_SUCCESS);
  i32 x = 3, y = -4, v1 = 10, v2 = 20;
  char k1[] = "alpha", k2[] = "Beta";
  ASSERT_EQ(dpi_set_obj_val(p, 1, DSQL_C_SLONG, &x, 4), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_obj_val(p, 2, DSQL_C_SLONG, &y, 4), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_indtab_node(m, DSQL_C_NCHAR, k1, 5, DSQL_C_SLONG, &v1, 4), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_indtab_node(m, DSQL_C_NCHAR, k2, 4, DSQL_C_SLONG, &v2, 4), DSQL_SUCCESS);
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO C VALUES (?, ?)")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_CLASS, DSQL_CLASS, 0, 0, &p, sizeof p, nullptr),
            DSQL_SUCCESS);
  // The keyed table is bound with the class types too, for the parameter here and for the column
  // below.
  ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_CLASS, DSQL_CLASS, 0, 0, &m, sizeof m, nullptr),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
  EXPECT_EQ(demo->obj_values("C", "P"), std::vector<std::string>{"{3,-4}"});
  // Entries arrive in the order they were set, and keys keep their letter case although it does
  // not count when keys are compared.
  EXPECT_EQ(demo->obj_values("C", "M"), std::vector<std::string>{"{'alpha':10,'Beta':20}"});
  ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);

  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT P, M FROM C")), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_CLASS, &p, sizeof p, nullptr), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_col(stmt, 2, DSQL_C_CLASS, &m, sizeof m, nullptr), DSQL_SUCCESS);
  ASSERT_EQ(dpi_fetch(stmt, nullptr), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
  i32 got = 0;
  slength len = 0;
  // Slot 2 is the negative coordinate, so the sign has to survive the way to the server and back.
  ASSERT_EQ(dpi_get_obj_val(p, 2, DSQL_C_SLONG, &got, 4, &len), DSQL_SUCCESS);
  EXPECT_EQ(got, -4);
  i32 count = 0;
  ASSERT_EQ(dpi_get_obj_attr(m, 0, DSQL_ATTR_OBJ_VAL_COUNT, &count, 0, nullptr), DSQL_SUCCESS);
  EXPECT_EQ(count, 2);
  // An entry of a keyed table from the server reads as its element.
  ASSERT_EQ(dpi_get_obj_val(m, 2, DSQL_C_SLONG, &got, 4, &len), DSQL_SUCCESS);
  // Entry 2 is 'Beta', the second one set: from the server the entries can be read by position.
  EXPECT_EQ(got, 20);
  dpi_close_cursor(stmt);
  // Logging out frees the handles and descriptors left.
}

// A class kept in a BLOB as its value blob, longer than one GET_DATA
// piece and stored out of the row: the whole value is read before the
// object is built, by the fetch and by get data.
TEST_F(Objects, ClassBlobLongerThanOnePieceReadsIntoAnObject) {
  ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE C (M QZ_MAP)")), DSQL_SUCCESS);
  dhobjdesc md = describe("QZ_MAP");
  dhobj m = nullptr;
  ASSERT_EQ(dpi_alloc_obj(con, &m), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_obj_desc(m, md), DSQL_SUCCESS);
  // The handle keeps the application's buffers until the value is sent.
  constexpr int entries = 4000;
  // Sized once and never grown: the object points into both vectors, and moving their storage
  // would leave it with dead addresses.
  std::vector<std::array<char, 8>> keys(entries);
  std::vector<i32> vals(entries);
  for (int i = 0; i < entries; ++i) {
    // Five digits after the k make six characters, which with the terminator fit the eight bytes;
    // the key is passed with length 6.
    std::snprintf(keys[i].data(), keys[i].size(), "k%05d", i);
    vals[i] = i;
    ASSERT_EQ(dpi_set_indtab_node(m, DSQL_C_NCHAR, keys[i].data(), 6, DSQL_C_SLONG, &vals[i], 4), DSQL_SUCCESS);
  }
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO C VALUES (?)")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_CLASS, DSQL_CLASS, 0, 0, &m, sizeof m, nullptr),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
  ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
  std::vector<char> blob(200000);
  slength blen = 0;
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT M FROM C")), DSQL_SUCCESS);
  // Reading the class column as binary yields the value blob itself, the bytes that are then
  // stored in a plain BLOB column.
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_BINARY, blob.data(), static_cast<slength>(blob.size()), &blen),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_fetch(stmt, nullptr), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
  // A precondition of the rest: with a smaller blob the read in pieces would not be tested. Keys
  // and values alone come to 4,000 * (6 + 4) = 40,000 bytes.
  ASSERT_GT(blen, 31616);  // more than one piece
  dpi_close_cursor(stmt);
  // The statement is used for further queries, and a column left bound would let a later fetch
  // write over blob and blen, which the insert still needs.
  ASSERT_EQ(dpi_unbind_columns(stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE B (b BLOB)")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO B VALUES (?)")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_BINARY, DSQL_BLOB, 0, 0, blob.data(), blen, &blen),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
  ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
  // Both ways of reading a column have to assemble the pieces: with a bound column the fetch does
  // it, otherwise the fetch just moves to the row and dpi_get_data does it.
  for (const bool bound : {true, false}) {
    SCOPED_TRACE(bound ? "fetch" : "get data");
    dhobj back = nullptr;
    ASSERT_EQ(dpi_alloc_obj(con, &back), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_obj_desc(back, md), DSQL_SUCCESS);
    slength ind = 0;
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT b FROM B")), DSQL_SUCCESS);
    if (bound) {
      ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_CLASS, &back, sizeof back, &ind), DSQL_SUCCESS);
    }
    ASSERT_EQ(dpi_fetch(stmt, nullptr), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
    if (!bound) {
      ASSERT_EQ(dpi_get_data(stmt, 1, DSQL_C_CLASS, &back, sizeof back, &ind), DSQL_SUCCESS)
          << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
    }
    // The indicator gives the size of the handle, 8 bytes with 64-bit pointers, and not the length
    // of the blob behind it.
    EXPECT_EQ(ind, 8);
    i32 count = 0, got = 0;
    slength len = 0;
    ASSERT_EQ(dpi_get_obj_attr(back, 0, DSQL_ATTR_OBJ_VAL_COUNT, &count, 0, nullptr), DSQL_SUCCESS);
    EXPECT_EQ(count, entries);
    // The last entry carries 3999, which shows that the value was read to its end and that the
    // entries kept their order.
    ASSERT_EQ(dpi_get_obj_val(back, entries, DSQL_C_SLONG, &got, 4, &len), DSQL_SUCCESS);
    EXPECT_EQ(got, entries - 1);
    dpi_close_cursor(stmt);
    // The binding holds the address of back, a variable of this pass. Left in place, the fetch of
    // the next pass would write through it after its life has ended.
    ASSERT_EQ(dpi_unbind_columns(stmt), DSQL_SUCCESS);
  }
}

}  // namespace
