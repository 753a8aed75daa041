# The engine as a package for other projects: the target xdbf::engine (tables, memo files,
# indexes, expressions, the dataset; no Qt), its headers under include/xdbf, a CMake config
# package and a pkg-config file. Everything here installs as the component "engine".
include(CMakePackageConfigHelpers)

# Lowest layer last: the order a static link needs.
set(XDBF_ENGINE_LIBRARIES xdbf_dataset xdbf_index xdbf_expr xdbf_db xdbf_dbf xdbf_platform)
set(XDBF_ENGINE_FOLDERS platform dbf expr index db dataset)

add_library(xdbf_engine INTERFACE)
add_library(xdbf::engine ALIAS xdbf_engine)
target_link_libraries(xdbf_engine INTERFACE xdbf_dataset)
target_compile_features(xdbf_engine INTERFACE cxx_std_20)
set_target_properties(xdbf_engine PROPERTIES EXPORT_NAME engine)
foreach(library ${XDBF_ENGINE_LIBRARIES})
  string(REPLACE "xdbf_" "" name ${library})
  set_target_properties(${library} PROPERTIES EXPORT_NAME ${name})
endforeach()

set(XDBF_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/xdbf)
install(TARGETS xdbf_engine ${XDBF_ENGINE_LIBRARIES}
        EXPORT xdbfTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT engine
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT engine)
# By folder, so that a header added or renamed installs without a change here.
foreach(folder ${XDBF_ENGINE_FOLDERS})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/${folder}/
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/xdbf/${folder}
          COMPONENT engine
          FILES_MATCHING PATTERN "*.h")
endforeach()
install(EXPORT xdbfTargets NAMESPACE xdbf:: DESTINATION ${XDBF_CMAKE_DIR} COMPONENT engine)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/xdbfConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/xdbfConfig.cmake
                              INSTALL_DESTINATION ${XDBF_CMAKE_DIR})
# Releases with the same major version keep the engine's interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/xdbfConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/xdbfConfig.cmake ${PROJECT_BINARY_DIR}/xdbfConfigVersion.cmake
        DESTINATION ${XDBF_CMAKE_DIR} COMPONENT engine)

# The .pc file finds the prefix from its own place, so `cmake --install --prefix` elsewhere works.
set(XDBF_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH XDBF_PKGCONFIG_TO_PREFIX /${XDBF_PKGCONFIG_DIR} /)
string(REGEX REPLACE "/$" "" XDBF_PKGCONFIG_TO_PREFIX "${XDBF_PKGCONFIG_TO_PREFIX}")
list(TRANSFORM XDBF_ENGINE_LIBRARIES PREPEND "-l" OUTPUT_VARIABLE XDBF_PKGCONFIG_LIBS)
list(JOIN XDBF_PKGCONFIG_LIBS " " XDBF_PKGCONFIG_LIBS)
configure_file(${PROJECT_SOURCE_DIR}/cmake/xdbf.pc.in ${PROJECT_BINARY_DIR}/xdbf.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/xdbf.pc DESTINATION ${XDBF_PKGCONFIG_DIR} COMPONENT engine)
