# SPDX-License-Identifier: MIT
# Installation of the library: the shared library, its headers, the CMake package and the
# pkg-config file.
include(CMakePackageConfigHelpers)
install(TARGETS TarnDataService EXPORT TarnDataServiceTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/TarnDataService.h ${PROJECT_BINARY_DIR}/include/tarndataservice_export.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
set(TARN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TarnDataService)
install(EXPORT TarnDataServiceTargets NAMESPACE TarnDataService:: DESTINATION ${TARN_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TarnDataServiceConfig.cmake.in
    ${PROJECT_BINARY_DIR}/TarnDataServiceConfig.cmake INSTALL_DESTINATION ${TARN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TarnDataServiceConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TarnDataServiceConfig.cmake ${PROJECT_BINARY_DIR}/TarnDataServiceConfigVersion.cmake
    DESTINATION ${TARN_CMAKE_DIR})
# Relative to the .pc file's folder, so that the installed tree can be moved.
file(RELATIVE_PATH TARN_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" TARN_PC_TO_PREFIX "${TARN_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/TarnDataService.pc.in ${PROJECT_BINARY_DIR}/TarnDataService.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/TarnDataService.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
