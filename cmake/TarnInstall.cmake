# SPDX-License-Identifier: MIT
# Installation of the library in three components, one for each package that takes a part:
# Runtime (the shared library and the licence), Development (headers, import library, CMake
# package, pkg-config file) and Documentation (docs/CMakeLists.txt). All names follow TARN_NAME,
# so that the Qt 5 and Qt 6 builds install side by side.
include(CMakePackageConfigHelpers)
install(TARGETS TarnDataService EXPORT ${TARN_NAME}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
    INCLUDES DESTINATION ${TARN_INSTALL_INCLUDEDIR})
if(NOT WIN32) # the Windows archive has it at its top (TarnPackage.cmake)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TARN_NAME} COMPONENT Runtime)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/TarnDataService.h ${PROJECT_BINARY_DIR}/include/tarndataservice_export.h
    DESTINATION ${TARN_INSTALL_INCLUDEDIR} COMPONENT Development)
set(TARN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${TARN_NAME})
install(EXPORT ${TARN_NAME}Targets NAMESPACE TarnDataService:: DESTINATION ${TARN_CMAKE_DIR} COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TarnDataServiceConfig.cmake.in
    ${PROJECT_BINARY_DIR}/${TARN_NAME}Config.cmake INSTALL_DESTINATION ${TARN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/${TARN_NAME}ConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/${TARN_NAME}Config.cmake ${PROJECT_BINARY_DIR}/${TARN_NAME}ConfigVersion.cmake
    DESTINATION ${TARN_CMAKE_DIR} COMPONENT Development)
# Relative to the .pc file's folder, so that the installed tree can be moved.
file(RELATIVE_PATH TARN_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" TARN_PC_TO_PREFIX "${TARN_PC_TO_PREFIX}")
set(TARN_PC_PIC "")
set(TARN_PC_LIBS_PRIVATE "")
if(NOT WIN32)
    set(TARN_PC_PIC " -fPIC")
    # What the library itself links privately (the export's ACLs and attributes): a host needs
    # these only to link statically.
    list(TRANSFORM TARN_ATTRIBUTES_LIBRARIES PREPEND -l OUTPUT_VARIABLE TARN_PC_LIBS_PRIVATE)
    list(JOIN TARN_PC_LIBS_PRIVATE " " TARN_PC_LIBS_PRIVATE)
    set(TARN_PC_LIBS_PRIVATE "Libs.private: ${TARN_PC_LIBS_PRIVATE}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/TarnDataService.pc.in ${PROJECT_BINARY_DIR}/${TARN_NAME}.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${TARN_NAME}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
