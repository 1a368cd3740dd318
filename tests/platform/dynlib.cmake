# Loading a library at run time: a small library of the tests' own, put
# where the product keeps its libraries (POSIX lib/, Windows bin/), and the
# tests that load it.
add_library(platform_test_library SHARED dynlib_test_library.cpp)
# Its one function is its export: not hidden as the product's symbols are.
set_target_properties(platform_test_library PROPERTIES CXX_VISIBILITY_PRESET default)
kestrin_test(test_platform_dynlib SOURCES dynlib_test.cpp LIBS kestrin_platform)
add_dependencies(test_platform_dynlib platform_test_library)
