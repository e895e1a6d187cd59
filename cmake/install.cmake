# What `cmake --install` puts in place, in the folders of GNUInstallDirs:
# the programs, the two libraries and the platform library they share, the C
# interface header and one pkg-config file per library, so that a C program
# builds with
#   cc prog.c $(pkg-config --cflags --libs varnex)
# the segmenter's data (DATADIR/varnex, the installed --system-path), the
# README and the example rules (DOCDIR), and what runs the programs as
# services: the systemd units, their sandbox, the sysusers.d and tmpfiles.d
# snippets of the user varnex and its folders, and the environment file of
# the settings (packaging/). The pkg-config files name their folders relative
# to their own place (${pcfiledir}), and programs find the libraries relative
# to themselves (RPATH $ORIGIN/../LIBDIR), so an installed tree still works
# after it is moved or when it was installed with --prefix or DESTDIR.

install(TARGETS varnex_platform varnex lexsplit varnex_cli lexsplit_cli lexsplit_data)
install(FILES ${PROJECT_SOURCE_DIR}/platform/automation_c.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/varnex)

set(pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pkgconfig_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" pkgconfig_to_prefix "${pkgconfig_to_prefix}")
# varnex_pkgconfig(LIBRARY DESCRIPTION): LIBRARY.pc for -lLIBRARY.
function(varnex_pkgconfig library description)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/library.pc.in ${PROJECT_BINARY_DIR}/${library}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${library}.pc DESTINATION ${pkgconfig_dir})
endfunction()
varnex_pkgconfig(varnex "Metasearch automation server: objects by ProgID through the C interface (varnex_...)")
varnex_pkgconfig(lexsplit "Chinese word segmenter automation server: objects by ProgID through the C interface (lexsplit_...)")

include(${CMAKE_CURRENT_LIST_DIR}/system_data.cmake)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# What a Debian system expects of every package: the copyright file (the
# package's changelog is added in package.cmake), and lintian's explanation
# of the warnings the package keeps.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME varnex)
include(${CMAKE_CURRENT_LIST_DIR}/man_pages.cmake)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.md")
file(GLOB example_rules ${PROJECT_SOURCE_DIR}/examples/*.sql)
install(FILES ${example_rules} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The services. systemd reads the sandbox of every varnex-*.service from
# varnex-.service.d; the units themselves are written at install time.
set(varnex_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
install(FILES ${varnex_packaging_dir}/systemd/sandbox.conf DESTINATION lib/systemd/system/varnex-.service.d)
install(FILES ${varnex_packaging_dir}/sysusers.conf DESTINATION lib/sysusers.d RENAME varnex.conf)
install(FILES ${varnex_packaging_dir}/tmpfiles.conf DESTINATION lib/tmpfiles.d RENAME varnex.conf)
install(CODE "
  set(varnex_packaging_dir \"${varnex_packaging_dir}\")
  set(varnex_bindir \"${CMAKE_INSTALL_BINDIR}\")
  set(varnex_datadir \"${CMAKE_INSTALL_DATADIR}\")
  set(varnex_docdir \"${CMAKE_INSTALL_DOCDIR}\")
  set(varnex_sysconfdir \"${CMAKE_INSTALL_SYSCONFDIR}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/install_service_files.cmake\")
")
