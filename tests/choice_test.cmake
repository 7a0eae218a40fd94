# Which broadcast set each kind of stream refers to: the real zeb binary fed
# by the real zebreplay binary with a copy of the shared day's broadcast file
# that carries planted faults. All its tests share two replays, so it is one
# CTest test rather than one per case.
if(TARGET zebreplay)
  add_executable(choice_test choice_test.cpp)
  target_link_libraries(choice_test PRIVATE testsupport GTest::gtest GTest::gtest_main Qt6::Test)
  target_compile_definitions(choice_test PRIVATE
    ZEB_BINARY="$<TARGET_FILE:zeb>"
    ZEBREPLAY_BINARY="$<TARGET_FILE:zebreplay>")
  add_dependencies(choice_test zeb zebreplay)
  add_test(NAME choice_test COMMAND choice_test)
  set_tests_properties(choice_test PROPERTIES TIMEOUT 240)
endif()
