# The inputs: the RINEX record reader against a loopback ephemeris server.
zeb_add_gtest(sources_test SOURCES zebeph_test.cpp LIBS sources testsupport)
