zeb_add_gtest(app_test SOURCES app_test.cpp LIBS app testsupport)
