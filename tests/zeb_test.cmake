# The program itself: command line, fatal setup errors and signals of the
# real zeb binary without a display; the engine's refusal of a stream.
zeb_add_gtest(zeb_test SOURCES zeb_test.cpp LIBS engine testsupport)
target_compile_definitions(zeb_test PRIVATE ZEB_TEST_VERSION="${PROJECT_VERSION}"
  ZEB_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZEBREPLAY_BINARY="$<TARGET_FILE:zebreplay>")
add_dependencies(zeb_test zeb zebreplay)
