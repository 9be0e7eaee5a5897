# The manual pages and the bash and zsh completions of the commands. karvelt's page and
# completions are written at build time by the built command from its own definitions; the
# pages install compressed, as man reads them and as Debian wants them (gzip -n: no name or
# time stamp inside, so two builds give the same bytes).
set(reference_dir ${CMAKE_CURRENT_BINARY_DIR}/reference)
set(reference_files
  ${reference_dir}/karvelt.1.gz ${reference_dir}/karvelt-setup.1.gz
  ${reference_dir}/karvelt ${reference_dir}/_karvelt)
add_custom_command(OUTPUT ${reference_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${reference_dir}
  COMMAND karvelt_cli generate-reference man ${reference_dir}/karvelt.1
  COMMAND gzip -9nf ${reference_dir}/karvelt.1
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/docs/karvelt-setup.1
    ${reference_dir}/karvelt-setup.1
  COMMAND gzip -9nf ${reference_dir}/karvelt-setup.1
  COMMAND karvelt_cli generate-reference bash ${reference_dir}/karvelt
  COMMAND karvelt_cli generate-reference zsh ${reference_dir}/_karvelt
  DEPENDS karvelt_cli ${CMAKE_CURRENT_SOURCE_DIR}/docs/karvelt-setup.1
  COMMENT "Writing the manual pages and shell completions of karvelt"
  VERBATIM)
add_custom_target(karvelt_reference ALL DEPENDS ${reference_files})

install(FILES ${reference_dir}/karvelt.1.gz ${reference_dir}/karvelt-setup.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT commands)
install(FILES ${reference_dir}/karvelt
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT commands)
install(FILES ${reference_dir}/_karvelt
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT commands)
