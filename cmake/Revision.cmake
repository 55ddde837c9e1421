# The source revision for the version text, read once at configure time.
find_package(Git QUIET)
set(VAREDIZ_REVISION "unknown")
if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" rev-parse --short=12 HEAD
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    OUTPUT_VARIABLE _rev OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _rc ERROR_QUIET)
  if(_rc EQUAL 0 AND NOT _rev STREQUAL "")
    set(VAREDIZ_REVISION "${_rev}")
  endif()
endif()
configure_file("${PROJECT_SOURCE_DIR}/src/base/version.hpp.in"
               "${PROJECT_BINARY_DIR}/generated/base/version.hpp" @ONLY)
