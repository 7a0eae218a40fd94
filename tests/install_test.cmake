# cmake --install gives the layout that the README describes.
if(TARGET zebgui)
  file(WRITE ${CMAKE_BINARY_DIR}/zeb-version.txt "${PROJECT_VERSION}")
  add_test(NAME install_layout
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install_layout PROPERTIES TIMEOUT 120)
endif()
