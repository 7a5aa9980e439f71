# Fuzz target for the WebKit network cache: one record, and its body kept
# apart, in a Version 17 folder, read by the container.
tessarine_add_fuzzer(fuzz_webkit_record ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_webkit_record.cpp tessarine_browsercache)
