# Fuzz targets for the recovered-file list: its name order, and its rows
# made from texts and records that come from caches.
tessarine_add_fuzzer(fuzz_sort_order ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_sort_order.cpp tessarine_platform)
tessarine_add_fuzzer(fuzz_recovered_row ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_recovered_row.cpp tessarine_core)
