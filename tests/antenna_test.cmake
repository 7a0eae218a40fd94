# Satellite antenna phase centres (ANTEX 1.4), the solar ephemeris and the
# satellite body frame.
zeb_add_gtest(antenna_test SOURCES antenna_test.cpp LIBS ephemeris testsupport)
