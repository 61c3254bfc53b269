// Internal: limits shared by the address-text files.
#pragma once

#include <cstring>

#include "os/os_types.h"

// Longest address text the parsers take (zone id and prefix included);
// longer texts are refused, never cut.
constexpr size_t IP_TEXT_MAX = 128;

inline bool ip_text_fits(const char* text) { return text != nullptr && std::strlen(text) <= IP_TEXT_MAX; }
