# Fuzz target for the site-tree layout: a cache's URLs turned into the
# relative paths a run's copies and folders take.
tessarine_add_fuzzer(fuzz_site_tree ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_site_tree.cpp tessarine_core)
