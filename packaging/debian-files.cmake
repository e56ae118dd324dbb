# Run by cpack on the staged files of the Debian package before it packs them: strips the sections
# that Debian strips from every binary, compresses the man page and adds the files Debian asks of
# every package, the copyright, the changelog and the lintian overrides.
set(staged "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${staged}/share/doc/${CPACK_PACKAGE_NAME}")

function(yorl_gzip file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot compress ${file}")
  endif()
endfunction()

# Every ELF file (yorl-host, the plug-ins, the LV2 libraries), as dh_strip does: cpack's strip leaves
# the compilers' .comment and the .note section. The bridge is a Windows program and stays as built.
file(GLOB_RECURSE staged_files LIST_DIRECTORIES false "${staged}/*")
foreach(file IN LISTS staged_files)
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND "${YORL_STRIP}" --remove-section=.comment --remove-section=.note "${file}"
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "cannot strip ${file}")
    endif()
  endif()
endforeach()

# The files added here have the modes of installed documents, whatever those of the checkout are.
set(document_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
yorl_gzip("${staged}/share/man/man1/yorl-host.1")
# The copyright: the project's, then the editors' font's, its notice as a DEP-5 licence text (each
# line indented, a blank line a lone ".").
file(READ "${YORL_PACKAGING_DIR}/copyright" copyright)
file(READ "${YORL_PACKAGING_DIR}/FONT-LICENSE.txt" notice)
string(REGEX REPLACE "\n+$" "" notice "${notice}")
string(REPLACE "\n\n" "\n.\n" notice "${notice}")
string(REPLACE "\n\n" "\n.\n" notice "${notice}")
string(REPLACE "\n" "\n " notice "${notice}")
string(APPEND copyright "\nFiles: editions/editor/editor_font.cpp\nComment: Terminus Font, generated into the build from console-setup-linux's file\n and compiled into the plug-ins' editors\nCopyright: 2010 Dimitar Toshkov Zhekov\nLicense: OFL-1.1\n ${notice}\n")
file(WRITE "${doc}/copyright" "${copyright}")
file(CHMOD "${doc}/copyright" PERMISSIONS ${document_mode})
# Made from CHANGELOG.md by debian_changelog.py.
file(COPY "${YORL_PACKAGING_BUILD_DIR}/changelog" DESTINATION "${doc}" FILE_PERMISSIONS ${document_mode})
yorl_gzip("${doc}/changelog")
file(MAKE_DIRECTORY "${staged}/share/lintian/overrides")
set(overrides "${staged}/share/lintian/overrides/${CPACK_PACKAGE_NAME}")
file(COPY_FILE "${YORL_PACKAGING_DIR}/lintian-overrides" "${overrides}")
file(CHMOD "${overrides}" PERMISSIONS ${document_mode})
