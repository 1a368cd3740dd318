# The message pipe, both ends. The program links the platform library alone.
# On POSIX it has its own main: it also plays another user's client or
# server when re-run as a child.
set(pipe_test_sources pipe_test.cpp pipe_failure_test.cpp pipe_lifecycle_test.cpp pipe_test_util.cpp)
kestrin_os_source(pipe_test_sources pipe_test_util)
if(WIN32)
  kestrin_test(test_pipe SOURCES ${pipe_test_sources} LIBS kestrin_platform advapi32)
  # The DACL of a live instance made with the owner-only attributes the
  # security library hands out, as the service makes its pipe.
  kestrin_test(test_pipe_security SOURCES pipe_security_test_win32.cpp pipe_test_util.cpp pipe_test_util_win32.cpp
               LIBS kestrin_platform veyrant advapi32)
  target_include_directories(test_pipe_security PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
else()
  kestrin_test(test_pipe SOURCES ${pipe_test_sources} pipe_posix_test.cpp pipe_lifecycle_posix_test.cpp pipe_main_posix.cpp
               LIBS kestrin_platform NO_MAIN)
endif()
target_include_directories(test_pipe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
