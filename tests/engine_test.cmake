zeb_add_gtest(engine_test SOURCES engine_test.cpp LIBS engine replaycore testsupport)
# The headless signal tests run the real program.
add_dependencies(engine_test zeb)
# The precise state rebuilt from the real day's upstream streams.
zeb_add_gtest(rebuild_test SOURCES rebuild_test.cpp LIBS engine replaycore testsupport)
