// Slice arrays and stacks: a std::vector model of push and pop across
// slices of 1 to 5 elements, the cursor operations, shrink and clear, and
// the stack's pop-the-smallest with its fallback when memory is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "pub/mem2_arr.h"
#include "support/elog_scratch.h"
#include "support/os_mem_refused.h"
#include "support/temp_dir.h"

namespace {

std::vector<std::pair<u16, u32>> contents(mem2_stack* st) {
  // Pops everything (top first) and pushes it back in order.
  std::vector<std::pair<u16, u32>> top_first;
  mem2_stack_elem e;
  while (mem2_stack_pop(nullptr, st, &e) == 0) top_first.push_back({e.id, e.value});
  std::vector<std::pair<u16, u32>> bottom_first(top_first.rbegin(), top_first.rend());
  for (auto& [id, v] : bottom_first) {
    mem2_stack_elem x{id, 0, v};
    mem2_stack_push(nullptr, st, &x);
  }
  return bottom_first;
}

void push_all(mem2_stack* st, std::vector<std::pair<u16, u32>> items) {
  for (auto& [id, v] : items) {
    mem2_stack_elem x{id, 0, v};
    mem2_stack_push(nullptr, st, &x);
  }
}

}  // namespace

TEST(SliceArray, PushPopAgainstVector) {
  std::mt19937 rng(46);
  for (u32 per = 1; per <= 5; ++per) {
    mem2_arr a;
    mem2_arr_init(nullptr, &a, per, sizeof(u32));
    std::vector<u32> model;
    for (int step = 0; step < 2000; ++step) {
      if (rng() % 3 != 0) {
        u32 v = rng();
        ASSERT_EQ(mem2_arr_push(nullptr, &a, &v), 0);
        model.push_back(v);
      } else {
        u32 v = 0;
        i32 rc = mem2_arr_pop(nullptr, &a, &v);
        if (model.empty()) {
          ASSERT_EQ(rc, 100);
        } else {
          ASSERT_EQ(rc, 0);
          ASSERT_EQ(v, model.back());
          model.pop_back();
        }
      }
      // Slices stay: the cursor is at position model.size().
      if (a.cur != nullptr) {
        ASSERT_EQ(mem2_arr_cur_check(&a, static_cast<u32>(model.size())), 1) << per;
      }
      for (size_t i = 0; i < model.size(); i += 7) {
        ASSERT_EQ(*static_cast<u32*>(mem2_arr_get(&a, static_cast<u32>(i))), model[i]);
      }
    }
    mem2_arr_destroy(nullptr, &a);
    EXPECT_EQ(a.n_slices, 0);
  }
}

TEST(SliceArray, CursorShrinkAndClear) {
  mem2_arr a;
  mem2_arr_init(nullptr, &a, 4, sizeof(u64));
  u64 v = 0;
  EXPECT_EQ(mem2_arr_pop(nullptr, &a, &v), 100);
  EXPECT_EQ(mem2_arr_is_empty(&a), 1);
  EXPECT_EQ(mem2_arr_is_full(&a), 1);
  ASSERT_EQ(mem2_arr_push(nullptr, &a, &v), 0);
  u32 cap = a.first->capacity;  // at least 4: the block may be larger
  ASSERT_GE(cap, 4u);
  for (u64 i = 1; i < cap; ++i) mem2_arr_push(nullptr, &a, &i);
  // One slice's capacity pushed: the cursor is at the start of a new slice.
  EXPECT_EQ(a.n_slices, 2);
  EXPECT_EQ(a.cur, a.last);
  EXPECT_EQ(a.cur_idx, 0u);
  EXPECT_EQ(mem2_arr_get_size(&a), cap + a.last->capacity);
  EXPECT_EQ(mem2_arr_get(&a, mem2_arr_get_size(&a)), nullptr);
  // Walking with rewind, fetch and next.
  mem2_arr_rewind(&a);
  EXPECT_EQ(mem2_arr_is_rewinded(&a), 1);
  u64 got = 99;
  EXPECT_EQ(mem2_arr_fetch(nullptr, &a, &got), 0u);
  EXPECT_EQ(got, 0u);
  mem2_arr_cur(nullptr, &a, &got);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(mem2_arr_next(&a), 1);
  EXPECT_EQ(mem2_arr_cur_check(&a, 2), 1);
  // Shrink never frees the cursor's slice.
  mem2_arr_rewind(&a);
  mem2_arr_shrink(nullptr, &a, 1000000);
  EXPECT_EQ(a.n_slices, 1);
  mem2_arr_slice_new(nullptr, &a);
  mem2_arr_slice_new(nullptr, &a);
  a.cur = a.first->next;
  mem2_arr_shrink(nullptr, &a, a.last->capacity);  // exactly the tail's
  EXPECT_EQ(a.n_slices, 2);
  EXPECT_EQ(a.last, a.cur);
  mem2_arr_clear(nullptr, &a);
  EXPECT_EQ(a.n_slices, 1);
  EXPECT_EQ(a.cur, a.first);
  EXPECT_EQ(a.first->prev, nullptr);
  EXPECT_EQ(a.first->next, nullptr);
  mem2_arr_destroy(nullptr, &a);
}

TEST(SliceArray, PageCapacity) {
  u32 saved = g_buf_page_size;
  for (auto [page, size, want] : {std::tuple{8192u, 8u, 1017u}, {8192u, 0u, 0u}, {0u, 8u, 0u}, {40u, 8u, 0u}}) {
    g_buf_page_size = page;
    mem2_arr a;
    mem2_arr_init(nullptr, &a, 4, size);
    EXPECT_EQ(a.page_cap, want) << page << " " << size;
  }
  g_buf_page_size = saved;
}

TEST(Stack, PopMin) {
  mem2_stack st;
  mem2_stack_init(nullptr, &st, 2);
  push_all(&st, {{1, 5}, {2, 3}, {3, 7}, {4, 3}});
  mem2_stack_elem out;
  ASSERT_EQ(mem2_stack_pop_min(nullptr, &st, &out), 0);
  EXPECT_EQ(out.id, 4);
  EXPECT_EQ(out.value, 3u);
  EXPECT_EQ(contents(&st), (std::vector<std::pair<u16, u32>>{{3, 7}, {2, 3}, {1, 5}}));
  EXPECT_EQ(mem2_stack_get_size(&st), 3);
  mem2_stack_clear(nullptr, &st);
  push_all(&st, {{1, 3}, {1, 3}});
  ASSERT_EQ(mem2_stack_pop_min(nullptr, &st, &out), 0);
  EXPECT_EQ(mem2_stack_get_size(&st), 0);
  EXPECT_EQ(mem2_stack_pop_min(nullptr, &st, &out), 100);
  EXPECT_EQ(out.id, 0xFFFF);
  EXPECT_EQ(out.value, 0xFFFFFFFFu);
  // A lone element of the largest value is still the smallest one.
  push_all(&st, {{9, 0xFFFFFFFFu}});
  ASSERT_EQ(mem2_stack_pop_min(nullptr, &st, &out), 0);
  EXPECT_EQ(out.id, 9);
  EXPECT_EQ(mem2_stack_get_size(&st), 0);
  mem2_stack_destroy(nullptr, &st);
  push_all(&st, {{1, 1}});  // off: nothing
  EXPECT_EQ(st.count, 0);
}

TEST(Stack, RefusedBufferPopsTheTop) {
  TempDir dir{"qzstack_"};
  std::filesystem::create_directories(std::filesystem::path(dir.path) / "log");
  ElogScratchHost host{dir.path};
  elog_dll_var_init(1, 0, "qzstack", "INST", 1, 1);
  mem2_stack st;
  mem2_stack_init(nullptr, &st, 4);
  push_all(&st, {{1, 1}, {2, 9}});
  mem2_stack_elem out;
  {
    mem_test::OsMemRefused refused;
    ASSERT_EQ(mem2_stack_pop_min(nullptr, &st, &out), 0);
  }
  EXPECT_EQ(out.id, 2);  // the top, not the smallest
  bool logged = false;
  for (const auto& m : ElogScratchHost::history())
    logged |= m.find("mem2_stack_pop_min out of memory, pop stack top") != std::string::npos;
  EXPECT_TRUE(logged);
  mem2_stack_destroy(nullptr, &st);
}
