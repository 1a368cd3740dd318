# The process layer: the probe program that tests start, and the tests.
set(probe_sources process_probe.cpp)
kestrin_os_source(probe_sources process_probe)
add_executable(platform_probe ${probe_sources})
target_link_libraries(platform_probe PRIVATE kestrin_platform)

set(process_test_sources process_test.cpp process_test_util.cpp pipe_test_util.cpp)
kestrin_os_source(process_test_sources process_test pipe_test_util)
if(WIN32)
  set(process_test_os_libs advapi32)
endif()
kestrin_test(test_platform_process SOURCES ${process_test_sources} LIBS kestrin_platform ${process_test_os_libs})
target_include_directories(test_platform_process PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_dependencies(test_platform_process platform_probe)
