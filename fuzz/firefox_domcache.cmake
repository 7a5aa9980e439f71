# Fuzz target for Firefox's DOM cache: the Snappy framing of its body files,
# decoded and sized.
tessarine_add_fuzzer(fuzz_snappy_framed ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_snappy_framed.cpp tessarine_browsercache)
