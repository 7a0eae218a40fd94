# Window and dialogs. Widgets need a platform: the offscreen one, so the test
# runs without a display.
if(TARGET gui)
  add_executable(gui_test gui_test.cpp)
  target_link_libraries(gui_test PRIVATE gui engine replaycore testsupport
    GTest::gtest GTest::gtest_main Qt6::Test Qt6::Widgets)
  gtest_discover_tests(gui_test DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endif()
