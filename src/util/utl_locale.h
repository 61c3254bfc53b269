// The client's code page (qz_char_code: 1 UTF-8, 2 GBK, 3 BIG5,
// 4 ISO-8859-9, 10 GB18030, ...) and message language (qz_lang_id:
// 0 simplified Chinese, 1 English, 2 traditional Chinese), from LANG or the
// system's locale file "/etc/sysconfig/i18n", overridden by CHAR_CODE and
// LANGUAGE of the client service file.  Detection never fails: every gap
// ends in GB18030 with English.
#pragma once

#include "os/os_types.h"

#define QZ_LANG_CN 0
#define QZ_LANG_EN 1
#define QZ_LANG_CNT_HK 2

// Code page and language of the operating-system locale.
QZ_API void mout_get_os_code_ex(i32* code, i32* lang);
// As above with GBK reported as GB18030; either output may be null.
// Returns the code page.
QZ_API i32 mout_get_os_code(i32* code, i32* lang);
// The client's code page and language at library start: the locale, then
// the service file; a code page other than UTF-8, GBK, BIG5 and GB18030
// means English.
QZ_API void mout_get_local_code_ex(i32* code, i32* lang);
// The same for the error catalogue: GBK counts as GB18030, and a language
// stays only with a code page that can show it.
QZ_API void mout_get_local_code(i32* code, i32* lang);
