zeb_add_gtest(ssr_test SOURCES ssr_test.cpp rtcm3_test.cpp ssr_upstream_test.cpp LIBS ssr gnssconstants)
