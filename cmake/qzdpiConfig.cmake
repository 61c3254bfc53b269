# The installed client library as a CMake package:
#   find_package(qzdpi 1 REQUIRED)
#   target_link_libraries(app PRIVATE qzdpi::qzdpi)
# qzdpi::qzdpi is the shared library with the include directory of its
# headers (qzdpi.h and qz/); the paths are found from where this file lies,
# so the installed tree may be moved.
include("${CMAKE_CURRENT_LIST_DIR}/qzdpiTargets.cmake")
