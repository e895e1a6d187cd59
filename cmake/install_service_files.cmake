# Run by `cmake --install` (and so by cpack): writes the systemd units with
# the folders of the prefix installed to, which only the install knows (cpack
# installs under /usr whatever prefix the build was configured with), and
# the environment file that the units read. That file holds the operator's
# settings and secrets: one already there is kept as it is; a new one is
# readable by root (its owner) and its group only.
# install.cmake sets beforehand: varnex_packaging_dir (the sources) and the
# folders as the build knows them, varnex_bindir, varnex_datadir,
# varnex_docdir, varnex_sysconfdir (relative to the prefix or absolute).

# varnex_full_dir(VARIABLE DIR): DIR under the prefix installed to.
function(varnex_full_dir variable dir)
  if(IS_ABSOLUTE "${dir}")
    set(${variable} "${dir}" PARENT_SCOPE)
  else()
    set(${variable} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

varnex_full_dir(bindir "${varnex_bindir}")
varnex_full_dir(docdir "${varnex_docdir}")
varnex_full_dir(system_path "${varnex_datadir}/varnex")
# As GNUInstallDirs has it: the prefix /usr keeps its settings in /etc.
if(NOT IS_ABSOLUTE "${varnex_sysconfdir}" AND CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(sysconfdir "/${varnex_sysconfdir}")
else()
  varnex_full_dir(sysconfdir "${varnex_sysconfdir}")
endif()
set(environment_file "${sysconfdir}/default/varnex")

set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
foreach(unit varnex-serve.service varnex-worker.service)
  message(STATUS "Installing: $ENV{DESTDIR}${unit_dir}/${unit}")
  configure_file("${varnex_packaging_dir}/systemd/${unit}.in" "$ENV{DESTDIR}${unit_dir}/${unit}" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit_dir}/${unit}")
endforeach()

if(EXISTS "$ENV{DESTDIR}${environment_file}")
  message(STATUS "Kept (the settings in use): $ENV{DESTDIR}${environment_file}")
else()
  file(INSTALL "${varnex_packaging_dir}/varnex.default" DESTINATION "${sysconfdir}/default"
       RENAME varnex FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
endif()
