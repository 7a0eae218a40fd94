# The whole real day through zeb and the real rover: PPP figures and the
# rover's own satellite positions.
if(TARGET zebreplay)
  add_test(NAME rover_real_day
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/rover_test.sh ${CMAKE_BINARY_DIR} ${ZEB_DEFAULT_DATA})
  set_tests_properties(rover_real_day PROPERTIES TIMEOUT 1500 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
endif()

# The same day with the precise orbits and clocks from the upstream
# state-space streams over NTRIP: rover figures, SP3 and Clock RINEX files.
if(TARGET zebreplay)
  add_test(NAME rover_upstream_day
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/rover_upstream_test.sh ${CMAKE_BINARY_DIR} ${ZEB_DEFAULT_DATA})
  set_tests_properties(rover_upstream_day PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
endif()
