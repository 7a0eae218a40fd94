# Sixteen streams of one engine: the real zeb binary fed by the real
# zebreplay binary over a real-day window, uploading to zebreplay's recording
# caster stand-in; a second run with three casters failing (silent,
# refusing, restarted). The tests of a fixture share its run, so it is one
# CTest test.
if(TARGET zebreplay)
  add_executable(streams_test streams_test.cpp)
  target_link_libraries(streams_test PRIVATE ssr testsupport GTest::gtest GTest::gtest_main Qt6::Test)
  target_compile_definitions(streams_test PRIVATE
    ZEB_BINARY="$<TARGET_FILE:zeb>"
    ZEBREPLAY_BINARY="$<TARGET_FILE:zebreplay>")
  add_dependencies(streams_test zeb zebreplay)
  add_test(NAME streams_test COMMAND streams_test)
  set_tests_properties(streams_test PROPERTIES TIMEOUT 480)
endif()
