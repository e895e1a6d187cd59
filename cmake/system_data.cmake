# The segmenter's data for an installed tree: lexsplit-data writes the word
# lists (from Debian's jieba word list, or the file VARNEX_WORD_LIST names),
# the character tables and the image of the segmenter's core (which the
# installed programs cannot write there themselves) into the build folder,
# and `cmake --install` puts them under DATADIR/varnex, the --system-path of the installed programs.
# Runs in the build tree (var/system, written by scripts/make-data) are left
# as they are. Without a word list the build goes on with a warning, and the
# installed tree has no dictionary.

set(varnex_system_data_dir ${PROJECT_BINARY_DIR}/system)
find_file(VARNEX_WORD_LIST dict.txt
          PATHS /usr/lib/python3/dist-packages/jieba
          DOC "word list (UTF-8 lines WORD [FREQUENCY [TAG]]) of the installed dictionary"
          NO_DEFAULT_PATH)

if(VARNEX_WORD_LIST)
  set(varnex_system_data_files ${varnex_system_data_dir}/dictionary/charactergb2312.qcd
                               ${varnex_system_data_dir}/dictionary/characterbig5.qcd
                               ${varnex_system_data_dir}/dictionary/segmentercore.img)
  foreach(letter A B C D E F G H J K L M N O P Q R S T W X Y Z)
    list(APPEND varnex_system_data_files ${varnex_system_data_dir}/dictionary/wordlist${letter}.qwd)
  endforeach()
  # The generator's summary lines stay out of the build's output; its errors
  # do not.
  add_custom_command(
    OUTPUT ${varnex_system_data_files}
    COMMAND sh -c "\"$0\" dictionary --source \"$1\" --system-path \"$2\" >/dev/null && \"$0\" character-tables --system-path \"$2\" >/dev/null && \"$0\" core-image --system-path \"$2\" >/dev/null"
            $<TARGET_FILE:lexsplit_data> ${VARNEX_WORD_LIST} ${varnex_system_data_dir}
    DEPENDS lexsplit_data ${VARNEX_WORD_LIST}
    COMMENT "Writing the segmenter's data for the installed tree"
    VERBATIM)
  add_custom_target(system_data ALL DEPENDS ${varnex_system_data_files})
  install(DIRECTORY ${varnex_system_data_dir}/dictionary DESTINATION ${CMAKE_INSTALL_DATADIR}/varnex)
else()
  message(WARNING "No word list for the segmenter (Debian package python3-jieba, or -DVARNEX_WORD_LIST=FILE): "
                  "the installed tree will have no dictionary")
endif()
