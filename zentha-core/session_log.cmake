# The session log: a small library of its own so that the desktop program
# links it without the rest of the store library.
add_library(zentha_session_log STATIC ${CMAKE_CURRENT_LIST_DIR}/src/session_log.cpp)
target_include_directories(zentha_session_log PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(zentha_session_log PUBLIC crv_common nlohmann_json::nlohmann_json PRIVATE crv_warnings)

if(CRV_BUILD_TESTS)
  add_executable(zentha_session_log_tests ${CMAKE_CURRENT_LIST_DIR}/tests/session_log/session_log_test.cpp)
  target_link_libraries(zentha_session_log_tests PRIVATE zentha_session_log crv_warnings GTest::gmock GTest::gtest_main)
  gtest_discover_tests(zentha_session_log_tests DISCOVERY_TIMEOUT 30)
endif()
