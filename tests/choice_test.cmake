# Which broadcast set each kind of stream refers to: the real zeb binary fed
# by the real zebreplay binary with a copy of the shared day's broadcast file
# that carries planted faults.
if(TARGET zebreplay)
  zeb_add_gtest(choice_test SOURCES choice_test.cpp LIBS testsupport)
  target_compile_definitions(choice_test PRIVATE ZEBREPLAY_BINARY="$<TARGET_FILE:zebreplay>")
  add_dependencies(choice_test zeb zebreplay)
endif()
