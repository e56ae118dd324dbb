# Run by cpack on the staged files of the Debian package before it packs them: compresses the man
# page and adds the files Debian asks of every package, the copyright, the changelog and the
# lintian overrides.
set(staged "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${staged}/share/doc/${CPACK_PACKAGE_NAME}")

function(yorl_gzip file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot compress ${file}")
  endif()
endfunction()

yorl_gzip("${staged}/share/man/man1/yorl-host.1")
file(COPY "${YORL_PACKAGING_DIR}/copyright" DESTINATION "${doc}")
file(COPY "${YORL_PACKAGING_DIR}/changelog" DESTINATION "${doc}")
yorl_gzip("${doc}/changelog")
file(MAKE_DIRECTORY "${staged}/share/lintian/overrides")
file(COPY_FILE "${YORL_PACKAGING_DIR}/lintian-overrides" "${staged}/share/lintian/overrides/${CPACK_PACKAGE_NAME}")
