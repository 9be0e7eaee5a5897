# The Debian packages `cpack` makes from the install components, laid out as Debian lays out a
# library: the commands (karvelt), the shared library under its soname's name (libkarvelt0.1),
# and the headers, CMake package and karvelt.pc beside the library's link name (libkarvelt-dev).
# Configure with CMAKE_INSTALL_PREFIX=/usr so that the library lands in the multiarch folder.
set(KARVELT_PACKAGE_MAINTAINER "Karvelt developers <maintainers@karvelt.example>" CACHE STRING
  "The Maintainer field of the Debian packages")

get_target_property(karvelt_soversion karvelt SOVERSION)
set(karvelt_library_package libkarvelt${karvelt_soversion})
set(karvelt_components commands library development)
set(karvelt_packages karvelt ${karvelt_library_package} libkarvelt-dev)

# Each package's copyright file and changelog (a native package's: changelog.gz), compressed
# as the manual pages are.
string(TIMESTAMP KARVELT_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(package_doc_dir ${CMAKE_CURRENT_BINARY_DIR}/package_doc)
configure_file(cmake/deb/changelog.in ${package_doc_dir}/changelog @ONLY)
add_custom_command(OUTPUT ${package_doc_dir}/changelog.gz
  COMMAND gzip -9nkf ${package_doc_dir}/changelog
  DEPENDS ${package_doc_dir}/changelog
  VERBATIM)
add_custom_target(karvelt_package_changelog ALL DEPENDS ${package_doc_dir}/changelog.gz)
foreach(component package IN ZIP_LISTS karvelt_components karvelt_packages)
  install(FILES cmake/deb/copyright ${package_doc_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME karvelt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${karvelt_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KARVELT_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SOURCE karvelt)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps finds the commands' own library in the build tree, the rest on the system.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_CURRENT_BINARY_DIR})
set(library_dependency "${karvelt_library_package} (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_COMMANDS_PACKAGE_NAME karvelt)
set(CPACK_DEBIAN_COMMANDS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_COMMANDS_PACKAGE_DEPENDS ${library_dependency})
set(CPACK_COMPONENT_COMMANDS_DESCRIPTION "node of a peer-to-peer network for encrypted data
The setup command karvelt-setup and the operator command karvelt of a
Karvelt node: one member of a peer-to-peer network that stores encrypted
data at other nodes. karvelt init DIR makes a node folder; karvelt
publishes, extracts, exchanges and restores the node's data.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${karvelt_library_package})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
# The dynamic linker's cache is refreshed by dpkg's ldconfig trigger. Naming a postinst and a
# postrm among the control files keeps cpack from writing its own, which would call ldconfig
# directly; as neither file exists, cpack adds none to the package.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_SOURCE_DIR}/cmake/deb/triggers
  ${CMAKE_CURRENT_BINARY_DIR}/package_doc/no-maintainer-script/postinst
  ${CMAKE_CURRENT_BINARY_DIR}/package_doc/no-maintainer-script/postrm)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "Karvelt node library
The C++ library of a Karvelt node: node database, identity keys, data
cipher, signatures, publication and exchange of encrypted items.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkarvelt-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${library_dependency}, libssl-dev (>= 3.0)")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Karvelt node library - development files
The headers of the C++ library of a Karvelt node, with its CMake
package (find_package(karvelt)) and its pkg-config file (karvelt.pc).")

include(CPack)
