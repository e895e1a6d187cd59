# What `cmake --install` puts in place: the programs, the two libraries and
# the platform library they share, the C interface header and one pkg-config
# file per library, so that a C program builds with
#   cc prog.c $(pkg-config --cflags --libs varnex)
# The pkg-config files name their folders relative to their own place
# (${pcfiledir}), so an installed tree still works after it is moved or when
# it was installed with --prefix or DESTDIR.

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
