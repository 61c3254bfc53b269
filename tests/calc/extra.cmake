# The decimal tests check results against exact GMP rationals.
find_library(QZ_GMP_LIB gmp REQUIRED)
target_link_libraries(${QZ_TEST_TARGET} PRIVATE ${QZ_GMP_LIB})
