# The metrics endpoint over loopback sockets.
zeb_add_gtest(metrics_test SOURCES metrics_test.cpp LIBS engine testsupport)
