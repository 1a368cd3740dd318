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

# The platform built with its test faults, and the tests of what a launch
# does under them.
get_target_property(platform_sources kestrin_platform SOURCES)
list(TRANSFORM platform_sources PREPEND ${CMAKE_SOURCE_DIR}/platform/)
get_target_property(platform_libs kestrin_platform INTERFACE_LINK_LIBRARIES)
add_library(kestrin_platform_faults STATIC ${platform_sources})
target_compile_definitions(kestrin_platform_faults PRIVATE KESTRIN_PLATFORM_TEST_FAULTS)
target_include_directories(kestrin_platform_faults PUBLIC ${CMAKE_SOURCE_DIR}/platform)
target_link_libraries(kestrin_platform_faults PUBLIC ${platform_libs})
set(faults_test_sources process_test_util.cpp)
kestrin_os_source(faults_test_sources launch_faults_test)
kestrin_test(test_platform_launch_faults SOURCES ${faults_test_sources} LIBS kestrin_platform_faults)
target_include_directories(test_platform_launch_faults PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_dependencies(test_platform_launch_faults platform_probe)
