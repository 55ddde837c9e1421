# The Debian package that scripts/package makes: both programs, their manual pages, the README,
# the copyright file and a changelog; dpkg-shlibdeps reads the dependencies off the binaries.
include(GNUInstallDirs)
set(VAREDIZ_PACKAGE_MAINTAINER "varediz-are maintainers <maintainers@varediz-are.invalid>"
    CACHE STRING "Maintainer of the Debian package, \"Name <address>\"")

# Manual pages and documents compressed as Debian does: gzip -9n keeps no name or time stamp,
# so the same sources give the same bytes.
set(_doc ${PROJECT_BINARY_DIR}/doc)
set(_doc_outputs)
function(varediz_gzip source name)
  add_custom_command(OUTPUT ${_doc}/${name}.gz
    COMMAND gzip -9n -c ${source} > ${_doc}/${name}.gz
    DEPENDS ${source}
    VERBATIM)
  set(_doc_outputs ${_doc_outputs} ${_doc}/${name}.gz PARENT_SCOPE)
endfunction()

foreach(page varediz-are.1 varediz-are-sim.1)
  configure_file(${PROJECT_SOURCE_DIR}/doc/${page}.in ${_doc}/${page} @ONLY)
  varediz_gzip(${_doc}/${page} ${page})
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/doc/changelog.in ${_doc}/changelog @ONLY)
varediz_gzip(${_doc}/changelog changelog)
varediz_gzip(${PROJECT_SOURCE_DIR}/README.md README.md)
add_custom_target(package_docs ALL DEPENDS ${_doc_outputs})

install(FILES ${_doc}/varediz-are.1.gz ${_doc}/varediz-are-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_doc}/README.md.gz ${_doc}/changelog.gz ${PROJECT_SOURCE_DIR}/doc/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "terminal client for a live market-scanner feed")
set(CPACK_PACKAGE_DESCRIPTION
    "A keyboard-first, full-screen terminal client for a live market-scanner
feed, over WebSocket or QUIC. It keeps the latest rows in memory and shows
them in nine views with a search filter, under a header of market breadth,
sectors, dollar-volume leaders and high-of-day breaks.

The package also holds varediz-are-sim, a feed simulator for trying the
client without the service.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VAREDIZ_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
