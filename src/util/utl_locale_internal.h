// Internal seam of locale detection (not exported).
#pragma once

namespace qz_locale {

// Replaces the locale file read when LANG is not set (null: the system's
// "/etc/sysconfig/i18n").
void set_locale_file(const char* path);

}  // namespace qz_locale
