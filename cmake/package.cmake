# The Debian package of everything `cmake --install` puts in place:
#   cd build && cpack -G DEB      (writes varnex_VERSION-1_ARCH.deb)
# It passes lintian without errors; the warnings it still gives are
# explained, one by one, in packaging/debian/lintian-overrides.
# Installed under /usr whatever the build's own prefix; the libraries go to
# the build's LIBDIR below /usr (configure with -DCMAKE_INSTALL_PREFIX=/usr
# for Debian's multiarch folder, lib/<triplet>). Depends are read from the
# programs and libraries by dpkg-shlibdeps. The maintainer scripts create
# the user varnex and its folders, and start nothing.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "metasearch server with a Chinese word segmenter")
# The long description's lines stay within 80 columns (lintian).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Asks up to three search engines at once for a search text, cuts the
result items out of their pages by rules kept in a database, merges and
ranks them, and writes cache files that web pages read; varnex serve is a
search page of its own. With lexsplit, a word segmenter for Chinese search
texts, the libraries, C header and pkg-config files, and systemd units that
run the server and the queue worker as the user varnex.")
set(VARNEX_PACKAGE_MAINTAINER "Varnex maintainers <varnex@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VARNEX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# The package's changelog, gzipped without a time stamp, in the folder of
# its documentation.
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${PROJECT_BINARY_DIR}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.Debian.gz
                   COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/changelog.Debian > ${PROJECT_BINARY_DIR}/changelog.Debian.gz
                   DEPENDS ${PROJECT_BINARY_DIR}/changelog.Debian)
add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
install(FILES ${PROJECT_BINARY_DIR}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd | adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "odbc-postgresql, tdsodbc")

# The install runs with DESTDIR and the prefix /usr, so that the units name
# /usr/bin and the environment file lands in /etc.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm
    ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)

include(CPack)
