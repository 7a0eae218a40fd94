# The systemd unit in dist/ passes systemd-analyze verify and security.
add_test(NAME service_unit
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/service_test.sh
          ${PROJECT_SOURCE_DIR}/dist/zeb.service $<TARGET_FILE:zeb>)
set_tests_properties(service_unit PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
