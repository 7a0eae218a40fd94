# The inputs: the RINEX record reader against a loopback ephemeris server, the
# NTRIP ephemeris source against loopback casters and Debian's str2str, the
# clock port's settle timer.
zeb_add_gtest(sources_test SOURCES zebeph_test.cpp ntripephsource_test.cpp deadlinetimer_test.cpp
  decimalfield_test.cpp
  LIBS sources testsupport)
