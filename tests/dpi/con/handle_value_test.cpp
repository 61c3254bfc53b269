// A freed handle's value: it answers -2, and a handle of its kind
// allocated after it does not get it again for as many releases of the
// kind as the library holds records back; the records held stay bounded
// however many handles come and go.
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "dpi/core/dpi_hhead.h"
#include "dpi/core_test_util.h"
#include "peer_demo.h"

namespace {

struct HandleValues : CoreFixture {
  std::unique_ptr<qzp::peer_demo> demo;

  void SetUp() override {
    CoreFixture::SetUp();
    qzp::peer_server& p = start_peer();
    demo = std::make_unique<qzp::peer_demo>(p, qzp::demo_options{});
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
  }
};

// A call that reads nothing but the handle's diagnostics: 100 on a live
// handle with no record, -2 on a freed one.
DPIRETURN probe(sdint2 kind, dhandle h) { return dpi_get_diag_rec(kind, h, 1, nullptr, nullptr, 0, nullptr); }

struct kind_case {
  const char* name;
  sdint2 kind;
  std::function<DPIRETURN(dhandle*)> alloc;
  std::function<DPIRETURN(dhandle)> release;
};

}  // namespace

// Per kind, one handle at a time (so the allocator would hand the freed
// block straight back): each new handle differs from every value freed
// before it, up to the hold depth, and every freed value answers -2.
TEST_F(HandleValues, AFreedValueAnswersInvalidAndIsNotGivenOutAgain) {
  const std::vector<kind_case> cases = {
      {"environment", DSQL_HANDLE_ENV, [](dhandle* h) { return dpi_alloc_env(h); },
       [](dhandle h) { return dpi_free_env(h); }},
      {"connection", DSQL_HANDLE_DBC, [this](dhandle* h) { return dpi_alloc_con(env, h); },
       [](dhandle h) { return dpi_free_con(h); }},
      {"user descriptor", DSQL_HANDLE_DESC, [this](dhandle* h) { return dpi_alloc_desc(con, h); },
       [](dhandle h) { return dpi_free_desc(h); }},
      {"LOB locator", DSQL_HANDLE_LOB_LOCATOR, [this](dhandle* h) { return dpi_alloc_lob_locator2(con, h); },
       [](dhandle h) { return dpi_free_lob_locator(h); }},
      {"BFILE", DSQL_HANDLE_BFILE, [this](dhandle* h) { return dpi_alloc_bfile(con, h); },
       [](dhandle h) { return dpi_free_bfile(h); }},
      {"object value", DSQL_HANDLE_OBJECT, [this](dhandle* h) { return dpi_alloc_obj(con, h); },
       [](dhandle h) { return dpi_free_obj(h); }},
      {"object descriptor", DSQL_HANDLE_OBJDESC,
       [this](dhandle* h) { return dpi_desc_obj(con, sb("SYSDBA"), sb("QZ_POINT"), h); },
       [](dhandle h) { return dpi_free_obj_desc(h); }},
  };
  for (const kind_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<dhandle> freed;
    bool ok = true;
    for (int round = 0; round <= HHEAD_HOLD_DEPTH && ok; ++round) {
      dhandle h = nullptr;
      ASSERT_EQ(c.alloc(&h), DSQL_SUCCESS) << text();
      ASSERT_EQ(probe(c.kind, h), DSQL_NO_DATA);
      for (size_t i = 0; i < freed.size() && ok; ++i) {
        ok = h != freed[i] && probe(c.kind, freed[i]) == DSQL_INVALID_HANDLE;
        EXPECT_TRUE(ok) << "round " << round << ": the value freed in round " << i
                        << (h == freed[i] ? " came back" : " answers on a live handle");
      }
      ASSERT_EQ(c.release(h), DSQL_SUCCESS);
      EXPECT_EQ(probe(c.kind, h), DSQL_INVALID_HANDLE);
      EXPECT_EQ(c.release(h), DSQL_INVALID_HANDLE);
      freed.push_back(h);
    }
  }
}

// A thousand environments and connections made and freed: the records
// held back stay at the depth, and (where the allocator is the C
// library's own) the values repeat within a small set, so the memory is
// reused rather than kept.
TEST(HandleValueMemory, ALongRunOfAllocationsAndFreesStaysBounded) {
  std::set<dhandle> values;
  for (int i = 0; i < 1000; ++i) {
    dhenv e = nullptr;
    dhcon c = nullptr;
    ASSERT_EQ(dpi_alloc_env(&e), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_con(e, &c), DSQL_SUCCESS);
    values.insert(e);
    values.insert(c);
    ASSERT_EQ(dpi_free_con(c), DSQL_SUCCESS);
    ASSERT_EQ(dpi_free_env(e), DSQL_SUCCESS);
  }
  EXPECT_LE(hhead_held_count(DPI_HNDL_ENV), static_cast<u32>(HHEAD_HOLD_DEPTH));
  EXPECT_LE(hhead_held_count(DPI_HNDL_CON), static_cast<u32>(HHEAD_HOLD_DEPTH));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LE(values.size(), static_cast<size_t>(8 * HHEAD_HOLD_DEPTH));
#endif
}
