// The free of an object descriptor beside a thread that pins one of its
// children (as a thread does while it looks up the connection behind a
// handle): the free waits for that pin, and waits with the descriptor's
// mutex let go.  The mutex is a leaf of the lock order: nothing waits
// under it, so a thread that needs it meanwhile is not held up behind the
// pin.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "dpi/conv/dpi_obj.h"
#include "dpi/core/dpi_hhead.h"
#include "dpi/core/dpi_hreg.h"
#include "dpi/core_test_util.h"
#include "dpi/obj/dpi_obj_desc.h"
#include "peer_demo.h"
#include "qz/os.h"

namespace {

using namespace std::chrono_literals;

struct ObjDescFree : CoreFixture {
  std::unique_ptr<qzp::peer_demo> demo;

  void SetUp() override {
    CoreFixture::SetUp();
    qzp::peer_server& p = start_peer();
    demo = std::make_unique<qzp::peer_demo>(p, qzp::demo_options{});
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
  }
  dhobjdesc describe(const char* name) {
    dhobjdesc d = nullptr;
    EXPECT_EQ(dpi_desc_obj(con, sb("SYSDBA"), sb(name), &d), DSQL_SUCCESS) << text();
    return d;
  }
};

TEST_F(ObjDescFree, TheWaitForAChildsPinHoldsNoDescriptorMutex) {
  // The demo types have no composite field: the array's element is given
  // the record's type for the child look-up only.
  dhobjdesc rec = describe("QZ_REC2");
  dhobjdesc arr = describe("QZ_INTARR");
  ASSERT_NE(rec, nullptr);
  ASSERT_NE(arr, nullptr);
  auto* top = static_cast<dpi_obj_desc*>(arr);
  const dpi_dtype saved = dpi_obj_of(top->type)->elem_type;
  dpi_obj_of(top->type)->elem_type = static_cast<dpi_obj_desc*>(rec)->own_type;
  dhobjdesc child = nullptr;
  const DPIRETURN got = dpi_get_obj_desc_attr(arr, 1, DSQL_ATTR_OBJ_DESC, &child, 8, nullptr);
  dpi_obj_of(top->type)->elem_type = saved;
  ASSERT_EQ(got, DSQL_SUCCESS);
  ASSERT_EQ(top->child_count, 1);

  ASSERT_EQ(dpi_hreg_pin(child, DPI_HNDL_OBJDESC), DPI_PIN_OK);
  std::atomic<bool> freed{false};
  DPIRETURN rc = DSQL_ERROR;
  std::thread releaser([&] {
    rc = dpi_free_obj_desc(arr);
    freed = true;
  });
  // The release has reached the child once a new pin of it is refused; it
  // then waits for this thread's pin.
  bool reached = false;
  std::thread probe([&] {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!reached && std::chrono::steady_clock::now() < end) {
      const dpi_pin_result r = dpi_hreg_pin(child, DPI_HNDL_OBJDESC);
      if (r == DPI_PIN_GONE) reached = true;
      else if (r == DPI_PIN_OK) dpi_hreg_unpin(child, DPI_HNDL_OBJDESC);
      std::this_thread::sleep_for(1ms);
    }
  });
  probe.join();
  EXPECT_TRUE(reached);
  EXPECT_FALSE(freed.load()) << "the release did not wait for the child's pin";
  const bool taken = os_mutex2_try_enter(&top->mutex) == 1;
  if (taken) os_mutex2_exit(&top->mutex);
  EXPECT_TRUE(taken) << "the release waits for the child's pin under the descriptor's mutex";
  dpi_hreg_unpin(child, DPI_HNDL_OBJDESC);
  releaser.join();
  EXPECT_EQ(rc, DSQL_SUCCESS);
}

}  // namespace
