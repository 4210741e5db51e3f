# Installation and the Debian package (scripts/package runs cpack -G DEB).
#
# Everything a program finds "beside the program" goes into one program
# folder, /usr/lib/qzcontrolpanel: the executables, libQZBUS.so, the data/
# files (languages.ini, config/default/config.xml) and QZZ, a link to the
# system's 7zz. The launchers in /usr/bin are links into that folder; the
# programs resolve their own path through /proc/self/exe, which follows the
# link, so they find their files from either place. The folder is read-only
# for the programs: settings live in the user's configuration folder.
#
# Targets that are not part of this build (the INDI driver, qzctl, a shared
# driver server library) are skipped, so this file can be included whatever
# the tree holds. Include it last, once every target exists.

set(QZ_PACKAGE_NAME qzcontrolpanel)
set(QZ_APP_ID org.qzcontrolpanel.QZControlPanel)
set(QZ_INSTALL_PROGRAM_DIR lib/${QZ_PACKAGE_NAME})
set(QZ_INSTALL_DOC_DIR share/doc/${QZ_PACKAGE_NAME})
set(QZ_PACKAGE_MAINTAINER "QZ Control Panel developers <qzcontrolpanel@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(QZ_PACKAGE_REVISION 1 CACHE STRING "Debian revision of the package")
set(QZ_PACKAGE_VERSION ${PROJECT_VERSION}-${QZ_PACKAGE_REVISION})

# A symbolic link made at install time; target is relative to the link's folder.
function(qz_install_link link target)
  install(CODE "
    set(_link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${link}\")
    get_filename_component(_dir \"\${_link}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${_dir}\")
    file(CREATE_LINK \"${target}\" \"\${_link}\" SYMBOLIC)
    message(STATUS \"Installing: \${_link} -> ${target}\")")
endfunction()

# Shared libraries of the project go into the program folder; executables
# that link one find it there ($ORIGIN).
set(QZ_INSTALLED_SHARED)
foreach(lib QZBUS qzascom)
  if(TARGET ${lib})
    get_target_property(_type ${lib} TYPE)
    if(_type STREQUAL "SHARED_LIBRARY" OR _type STREQUAL "MODULE_LIBRARY")
      install(TARGETS ${lib} LIBRARY DESTINATION ${QZ_INSTALL_PROGRAM_DIR})
      list(APPEND QZ_INSTALLED_SHARED ${lib})
    endif()
  endif()
endforeach()

# target -> launcher name in /usr/bin
set(QZ_PROGRAMS QZControlPanel:qzcontrolpanel qzsim:qzsim qzctl:qzctl indi_qz:indi_qz qzserver:qzserver)
foreach(pair IN LISTS QZ_PROGRAMS)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 target)
  list(GET pair 1 launcher)
  if(TARGET ${target})
    get_target_property(_links ${target} LINK_LIBRARIES)
    foreach(lib IN LISTS QZ_INSTALLED_SHARED)
      if(lib IN_LIST _links)
        set_property(TARGET ${target} PROPERTY INSTALL_RPATH "$ORIGIN")
      endif()
    endforeach()
    install(TARGETS ${target} RUNTIME DESTINATION ${QZ_INSTALL_PROGRAM_DIR})
    get_target_property(_name ${target} OUTPUT_NAME)
    if(NOT _name)
      set(_name ${target})
    endif()
    qz_install_link(bin/${launcher} ../${QZ_INSTALL_PROGRAM_DIR}/${_name})
  endif()
endforeach()

install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/ DESTINATION ${QZ_INSTALL_PROGRAM_DIR})
# /usr/bin/7zz comes with the package 7zip (a dependency below).
qz_install_link(${QZ_INSTALL_PROGRAM_DIR}/QZZ ../../bin/7zz)

# The INDI driver's description tells indiserver clients which driver
# program (indi_qz, found on the PATH) drives the unit.
if(TARGET indi_qz)
  if(NOT QZ_INDI_DRIVER_XML)
    file(GLOB QZ_INDI_DRIVER_XML
      ${CMAKE_BINARY_DIR}/*/indi_qz*.xml ${CMAKE_BINARY_DIR}/*/*/indi_qz*.xml
      ${CMAKE_SOURCE_DIR}/*/indi_qz*.xml ${CMAKE_SOURCE_DIR}/*/*/indi_qz*.xml)
  endif()
  if(QZ_INDI_DRIVER_XML)
    list(GET QZ_INDI_DRIVER_XML 0 _xml)
    install(FILES ${_xml} DESTINATION share/indi)
  else()
    message(WARNING "indi_qz is built but its driver description (indi_qz*.xml) was not found")
  endif()
endif()

# The headless server's systemd service, disabled by default: nothing here
# enables or starts it (README.Debian says how), and its options live in
# /etc/default/qzserver, a configuration file the package's updates keep.
if(TARGET qzserver)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/qzserver.service DESTINATION /lib/systemd/system)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/qzserver.default DESTINATION /etc/default RENAME qzserver)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/conffiles)
  file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles "/etc/default/qzserver\n")
endif()

# Desktop menu entry, icon and AppStream data.
string(TIMESTAMP QZ_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/${QZ_APP_ID}.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/packaging/${QZ_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${QZ_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${QZ_APP_ID}.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${QZ_APP_ID}.metainfo.xml DESTINATION share/metainfo)

# Debian documentation: copyright, the changelog (compressed, as policy asks)
# and README.Debian, which explains the dialout group.
string(TIMESTAMP QZ_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.Debian.in ${CMAKE_BINARY_DIR}/packaging/changelog.Debian @ONLY)
find_program(QZ_GZIP gzip)
if(QZ_GZIP)
  execute_process(COMMAND ${QZ_GZIP} -9nf ${CMAKE_BINARY_DIR}/packaging/changelog.Debian)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz DESTINATION ${QZ_INSTALL_DOC_DIR})
  set(_pages qzcontrolpanel.1 qzsim.1)
  if(TARGET qzserver)
    list(APPEND _pages qzserver.1)
  endif()
  foreach(page ${_pages})
    execute_process(COMMAND ${QZ_GZIP} -9nc ${CMAKE_SOURCE_DIR}/packaging/${page}
      OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/${page}.gz)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/${page}.gz DESTINATION share/man/man1)
  endforeach()
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_SOURCE_DIR}/packaging/README.Debian
  DESTINATION ${QZ_INSTALL_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QZ_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QZ_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control panel for the QZ telescope focuser and rotator")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Desktop control panel for the QZ, a motorised telescope focuser and camera\n"
  "rotator in one unit, cabled to the PC by a serial line. It moves, jogs,\n"
  "homes and parks both axes, keeps saved positions, reads and writes the\n"
  "unit's parameter set and updates its firmware. Also included: qzsim, a\n"
  "simulated unit for trying the panel without the hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QZ_PACKAGE_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from what the binaries actually link (dpkg-shlibdeps);
# the archiver is a program, so it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "7zip")
if(TARGET indi_qz)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "indi-bin")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
