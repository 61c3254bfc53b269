# The decimal tests check results against exact GMP rationals and integers,
# and the powers, exponentials and logarithms against MPFR.
find_library(QZ_GMP_LIB gmp REQUIRED)
find_library(QZ_MPFR_LIB mpfr REQUIRED)
target_link_libraries(${QZ_TEST_TARGET} PRIVATE ${QZ_MPFR_LIB} ${QZ_GMP_LIB})
