// Locator to locator: copying the value one locator names into another,
// and telling whether two locators name the same value.
#pragma once

#include "dpi/result/dpi_lob.h"
#include "qzdpi.h"

// Makes target name the value source names (or an unassigned locator
// when source names none): 0 or -2.
DPIRETURN dpi_lob_assign_inner(dpi_lob_locator* source, dpi_lob_locator* target);
// *equal (may be NULL) = 1 when both locators name the same value: 0 or -2.
DPIRETURN dpi_lob_is_equal_inner(dpi_lob_locator* a, dpi_lob_locator* b, i32* equal);
