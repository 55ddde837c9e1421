# The source revision for the version text, and its commit date for the manual pages and the
# package's changelog, read once at configure time. Without git, the date is the configure
# time (SOURCE_DATE_EPOCH when set).
find_package(Git QUIET)
set(VAREDIZ_REVISION "unknown")
string(TIMESTAMP VAREDIZ_REVISION_DAY "%Y-%m-%d" UTC)
string(TIMESTAMP VAREDIZ_REVISION_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" log -1 --format=%h%n%cs%n%cD --abbrev=12
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    OUTPUT_VARIABLE _rev OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _rc ERROR_QUIET)
  string(REPLACE "\n" ";" _rev "${_rev}")
  list(LENGTH _rev _fields)
  if(_rc EQUAL 0 AND _fields EQUAL 3)
    list(GET _rev 0 VAREDIZ_REVISION)
    list(GET _rev 1 VAREDIZ_REVISION_DAY)
    list(GET _rev 2 VAREDIZ_REVISION_DATE)
  endif()
endif()
configure_file("${PROJECT_SOURCE_DIR}/src/base/version.hpp.in"
               "${PROJECT_BINARY_DIR}/generated/base/version.hpp" @ONLY)
