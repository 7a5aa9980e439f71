# Fuzz target for Chromium's Cache Storage messages: an origin's index.txt
# and an entry's stream-0 metadata (the protobuf reader under both).
tessarine_add_fuzzer(fuzz_chromium_cachestorage ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_chromium_cachestorage.cpp tessarine_browsercache)
