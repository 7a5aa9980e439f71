# Fuzz targets for the preview's own decoding: AVIF through libavif, JPEG through
# libjpeg, progressive JPEGs from their DC scans and PNGs by our own readers.
tessarine_add_fuzzer(fuzz_avif_image ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_avif_image.cpp tessarine_gui)
tessarine_add_fuzzer(fuzz_jpeg_preview ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_jpeg_preview.cpp tessarine_gui)
tessarine_add_fuzzer(fuzz_jpeg_dc_image ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_jpeg_dc_image.cpp tessarine_gui)
tessarine_add_fuzzer(fuzz_png_preview ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_png_preview.cpp tessarine_gui)
