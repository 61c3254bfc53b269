// The library's release text (not exported).
#pragma once

namespace qz_ver {

const char* release_text();

}  // namespace qz_ver
