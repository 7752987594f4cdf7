# Run by CPack on the staged tree, before it packs it: Debian wants the man
# pages compressed and the copyright and changelog in the package's doc
# folder, which a plain install has no use for.
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/share/doc/${CPACK_PACKAGE_NAME})
file(COPY ${CPACK_QEL_PACKAGING_DIR}/copyright ${CPACK_QEL_PACKAGING_DIR}/changelog DESTINATION ${doc}
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(GLOB_RECURSE pages ${root}/share/man/*)
# -n leaves out the name and time, so the same tree packs to the same bytes.
foreach(file IN LISTS pages ITEMS ${doc}/changelog)
  execute_process(COMMAND gzip -9nf ${file} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
