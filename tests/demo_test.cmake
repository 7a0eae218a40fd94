# The real-day demo, run once: its printed rover figures and its picture.
if(TARGET zebreplay)
  add_test(NAME demo_real_day
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/demo_test.sh ${CMAKE_BINARY_DIR} ${ZEB_DEFAULT_DATA})
  set_tests_properties(demo_real_day PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
endif()
