# The example program reads the sample page and writes it back (as TIFF, so
# both file formats are on the path).
if(VKIP_BUILD_EXAMPLES)
  add_test(NAME check_example_copy
           COMMAND vkip copy ${PROJECT_SOURCE_DIR}/samples/page.png
                   ${CMAKE_CURRENT_BINARY_DIR}/example-page.tif)
endif()
