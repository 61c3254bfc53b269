# Date-format models are measured against strftime and strptime (always
# there) and against Howard Hinnant's date::parse (libhowardhinnant-date-dev,
# header only), whose benchmark is left out when the header is missing.
find_path(QZ_HINNANT_DATE_DIR date/date.h)
if(QZ_HINNANT_DATE_DIR)
  if(NOT TARGET qz_bench_hinnant_date)
    add_library(qz_bench_hinnant_date INTERFACE)
    target_include_directories(qz_bench_hinnant_date INTERFACE ${QZ_HINNANT_DATE_DIR})
    target_compile_definitions(qz_bench_hinnant_date INTERFACE QZ_HAVE_HINNANT_DATE=1)
  endif()
  list(APPEND QZ_BENCH_LIBS qz_bench_hinnant_date)
else()
  message(STATUS "bench_date_fmt: date::parse (libhowardhinnant-date-dev) not found, its benchmark is left out")
endif()
