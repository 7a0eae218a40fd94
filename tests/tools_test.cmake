# The replay tool's parts, and end-to-end runs of the real zeb binary fed by
# the real zebreplay binary.
if(TARGET zebreplay)
  zeb_add_gtest(tools_test SOURCES tools_test.cpp LIBS replaycore ssr ephemeris app testsupport)
  target_compile_definitions(tools_test PRIVATE ZEBREPLAY_BINARY="$<TARGET_FILE:zebreplay>"
                             ZEB_TEST_VERSION="${PROJECT_VERSION}")
  add_dependencies(tools_test zeb zebreplay)
endif()
