// The settings accessor of the multi-byte library and its defaults.
#include "pub/mbs_settings.h"

namespace {

const i32 DEFAULT_CHAR_CODE = 0;       // GB18030
const i32 DEFAULT_CASE_SENSITIVE = 0;  // case-insensitive

i32 default_enhanced(qzenv*) { return 1; }
i32 default_compatible_mode(qzenv*) { return 0; }
i32 default_reverse_mode(qzenv*) { return 1; }

const mbs_settings_source DEFAULTS = {&DEFAULT_CHAR_CODE, &DEFAULT_CASE_SENSITIVE, default_enhanced,
                                      default_compatible_mode, default_reverse_mode};

}  // namespace

namespace mbs {
const mbs_settings_source* g_settings = &DEFAULTS;
}  // namespace mbs

void mbs_settings_attach(const mbs_settings_source* src) { mbs::g_settings = src != nullptr ? src : &DEFAULTS; }
