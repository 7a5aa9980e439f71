# Fuzz target for the preview's own decoding: AVIF files through libavif.
tessarine_add_fuzzer(fuzz_avif_image ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_avif_image.cpp tessarine_gui)
