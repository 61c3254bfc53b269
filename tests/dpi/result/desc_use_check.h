// The soundness of a user descriptor's list of the statements that use it,
// shared by the tests of that list and of its races.
#pragma once

#include <gtest/gtest.h>

#include <set>

#include "dpi/result/dpi_desc.h"
#include "dpi/stmt/dpi_stmt.h"

// A user descriptor's list, walked both ways: each place belongs to a role
// that holds the descriptor, and the statements listed are as many as the
// count says.
inline void expect_desc_list_sound(dhdesc h) {
  const dpi_desc* d = static_cast<const dpi_desc*>(h);
  std::set<const dpi_stmt*> stmts;
  const dpi_udesc_link* prev = nullptr;
  for (const dpi_udesc_link* l = d->use_first; l != nullptr; prev = l, l = l->next) {
    ASSERT_EQ(l->prev, prev);
    const dpi_stmt* s = l->stmt;
    EXPECT_EQ(l == &s->ard_use ? s->cur_ard : s->cur_apd, d);
    stmts.insert(s);
  }
  EXPECT_EQ(d->use_last, prev);
  EXPECT_EQ(static_cast<size_t>(d->use_count), stmts.size());
}
