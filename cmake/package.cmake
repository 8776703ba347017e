# A Debian package of the two programs and their manual pages:
#   cpack -G DEB    (in a release build folder)
# Its dependencies are those dpkg-shlibdeps finds in the programs.

set(CPACK_PACKAGE_NAME grayconv-wavheader)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "convert P3 colour images to P2 graymaps, print WAVE headers")
# One line of the package's description for each line here.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Two small interactive console programs that each ask for the name of one"
  "file. grayconv converts an ASCII colour image (P3 portable pixmap) of any"
  "size into an ASCII graymap (P2), weighting red, green and blue by 0.299,"
  "0.587 and 0.114, and writes it to output.ppm in the working folder."
  "wavheader prints the thirteen fields of the 44-byte canonical header at"
  "the start of a WAVE file, one labelled line each.")
# Who answers for the package; set it when configuring a build to publish:
#   cmake --preset release -DCPACK_DEBIAN_PACKAGE_MAINTAINER="Name <address>"
if(NOT DEFINED CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER
    "grayconv-wavheader maintainers <maintainers@grayconv-wavheader.invalid>")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A cross build's package is for its target, not for the machine that builds
# it: the Debian name of the target's architecture (arm64, s390x) comes from
# the cross compiler's GNU type, and dpkg-shlibdeps finds the target's
# libraries where Debian's cross compilers keep them (/usr/TRIPLE/lib).
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
    OUTPUT_VARIABLE package_triple OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND dpkg-architecture -t${package_triple} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET RESULT_VARIABLE package_arch_status)
  if(NOT package_arch_status EQUAL 0 OR CPACK_DEBIAN_PACKAGE_ARCHITECTURE STREQUAL "")
    message(FATAL_ERROR "No Debian architecture for ${package_triple}: dpkg-architecture (dpkg-dev) is needed")
  endif()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS /usr/${package_triple}/lib)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # NAME_VERSION_ARCH.deb
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

include(CPack)

# The documents every Debian package carries in /usr/share/doc/PACKAGE: the
# copyright file, in the machine-readable format, and the changelog,
# compressed as Debian compresses it (gzip -9, no name or time stamp stored,
# so that the same changelog always gives the same bytes). A plain install
# puts them in PREFIX/share/doc/grayconv-wavheader as well.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(debian_doc ${PROJECT_SOURCE_DIR}/cmake/debian)
set(changelog ${PROJECT_BINARY_DIR}/debian/changelog)
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${debian_doc}/changelog ${changelog}
  COMMAND ${GZIP_EXECUTABLE} -9nf ${changelog}
  DEPENDS ${debian_doc}/changelog
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${debian_doc}/copyright ${changelog}.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})
