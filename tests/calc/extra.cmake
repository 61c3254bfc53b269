# The decimal tests check results against exact GMP rationals.
target_link_libraries(${QZ_TEST_TARGET} PRIVATE gmp)
