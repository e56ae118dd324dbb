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
file(COPY "${YORL_PACKAGING_DIR}/copyright" DESTINATION "${doc}" FILE_PERMISSIONS ${document_mode})
# Made from CHANGELOG.md by debian_changelog.py.
file(COPY "${YORL_PACKAGING_BUILD_DIR}/changelog" DESTINATION "${doc}" FILE_PERMISSIONS ${document_mode})
yorl_gzip("${doc}/changelog")
file(MAKE_DIRECTORY "${staged}/share/lintian/overrides")
set(overrides "${staged}/share/lintian/overrides/${CPACK_PACKAGE_NAME}")
file(COPY_FILE "${YORL_PACKAGING_DIR}/lintian-overrides" "${overrides}")
file(CHMOD "${overrides}" PERMISSIONS ${document_mode})
