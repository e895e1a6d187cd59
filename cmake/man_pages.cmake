# Manual pages of the programs, made from their own --help by help2man (the
# Debian package help2man) when the programs are built, so that they never
# disagree with the programs; installed gzipped into MANDIR/man1. varnex's
# page holds the options of every command (packaging/man/all-help.sh); the
# .h2m files add the files and the references. Without help2man there are
# no pages, with a warning (scripts/setup installs it, and the package test
# requires them). Instrumented builds (sanitizers, fuzzing), which are never
# packaged, make none.

if(VARNEX_SANITIZE OR VARNEX_TSAN OR VARNEX_FUZZ)
  return()
endif()

find_program(VARNEX_HELP2MAN help2man)
find_program(VARNEX_GZIP gzip)
if(NOT VARNEX_HELP2MAN OR NOT VARNEX_GZIP)
  message(WARNING "help2man or gzip is missing: no manual pages (scripts/setup installs help2man)")
  return()
endif()

set(man_dir ${PROJECT_BINARY_DIR}/man)
set(man_source_dir ${PROJECT_SOURCE_DIR}/packaging/man)
set(man_pages)
# varnex_man_page(PROGRAM TARGET DESCRIPTION [HELP_COMMAND...]): PROGRAM.1.gz
# from what HELP_COMMAND prints for --help (default: the program itself).
function(varnex_man_page program target description)
  set(help_command ${ARGN})
  if(NOT help_command)
    set(help_command $<TARGET_FILE:${target}>)
  endif()
  set(include_options)
  set(depends ${target})
  if(EXISTS ${man_source_dir}/${program}.h2m)
    set(include_options --include=${man_source_dir}/${program}.h2m)
    list(APPEND depends ${man_source_dir}/${program}.h2m)
  endif()
  # SOURCE_DATE_EPOCH (the last commit's time when given) keeps the page's
  # date, and gzip -n its header, the same from build to build.
  add_custom_command(
    OUTPUT ${man_dir}/${program}.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
    COMMAND ${VARNEX_HELP2MAN} --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
            --name=${description} ${include_options} --output=${man_dir}/${program}.1 ${help_command}
    COMMAND ${VARNEX_GZIP} -9nf ${man_dir}/${program}.1
    DEPENDS ${depends} ${man_source_dir}/all-help.sh
    COMMENT "Writing the manual page of ${program}"
    VERBATIM)
  set(man_pages ${man_pages} ${man_dir}/${program}.1.gz PARENT_SCOPE)
endfunction()

# help2man runs the help command with --help; all-help.sh takes the program
# first. A wrapper named varnex holds both, as help2man takes one
# executable and names the page after it.
file(GENERATE OUTPUT ${man_dir}/bin/varnex
     CONTENT "#!/bin/sh\nexec \"${man_source_dir}/all-help.sh\" \"$<TARGET_FILE:varnex_cli>\" \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
varnex_man_page(varnex varnex_cli "metasearch server: searches, queue worker, web front end, cache"
                ${man_dir}/bin/varnex)
varnex_man_page(lexsplit lexsplit_cli "Chinese word segmenter: the index words of search texts")
varnex_man_page(lexsplit-data lexsplit_data "write the Chinese word segmenter's data files")
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
