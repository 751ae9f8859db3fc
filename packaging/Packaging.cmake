# The Debian package: `cmake --build build-release --target package` makes
# build-release/orvalen_VERSION_ARCH.deb with the program, its desktop entry and icons, and
# orvalen-cli with its systemd user unit, manual page, bash completion and the control interface's
# description. Only the
# component "orvalen" goes in, so the development server and whatever else the build makes stay
# out. A program that accepts updates signed with a test key is refused when its file is
# installed into the package (packaging/refuse-test-key.cmake).
include(GNUInstallDirs)

set(ORVALEN_PACKAGE_MAINTAINER "Orvalen developers <dev@orvalen.net>"
    CACHE STRING "Maintainer named in the Debian package")

install(TARGETS orvalen orvalen-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT orvalen)
# "orvalen-cli run" execs it (cli/CMakeLists.txt): not a command of its own.
install(TARGETS orvalen-cli-run RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/orvalen
        COMPONENT orvalen)
# The key the installed program holds is read back from the file, after it is in place.
install(CODE "
  set(ORVALEN_PACKAGED_PROGRAM \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/orvalen\")
  set(ORVALEN_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
  set(ORVALEN_BINARY_DIR \"${CMAKE_BINARY_DIR}\")
  set(ORVALEN_SIGN_UPDATE \"${CMAKE_SOURCE_DIR}/scripts/sign-update\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/refuse-test-key.cmake\")
" COMPONENT orvalen)
# orvalen-cli as a systemd user service, its manual page (compressed, as Debian keeps them), its
# bash completion, and the description of the control interface for those who script against it.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/orvalen.service
        DESTINATION lib/systemd/user COMPONENT orvalen)
# The unit's settings file, for the administrator to copy to ~/.config/orvalen/run.env.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/run.env
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvalen/examples COMPONENT orvalen)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/orvalen-cli.1.gz
    COMMAND gzip -9 -n -c ${CMAKE_CURRENT_LIST_DIR}/orvalen-cli.1 > ${CMAKE_BINARY_DIR}/orvalen-cli.1.gz
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/orvalen-cli.1
    COMMENT "Compressing the manual page of orvalen-cli")
add_custom_target(orvalen_manual ALL DEPENDS ${CMAKE_BINARY_DIR}/orvalen-cli.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/orvalen-cli.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT orvalen)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/orvalen-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME orvalen-cli COMPONENT orvalen)
install(FILES ${CMAKE_SOURCE_DIR}/control/org.orvalen.Orvalen1.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces COMPONENT orvalen)
# Named by the program's app id (org.orvalen.Orvalen), by which the desktop portal finds it.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/org.orvalen.Orvalen.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT orvalen)
# The icons come from the skin's logo (packaging/make-icons.sh).
foreach(size 48 128 256)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/orvalen-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME orvalen.png COMPONENT orvalen)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvalen)
set(CPACK_PACKAGE_VENDOR Orvalen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ORVALEN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VPN dialer that switches your public IP")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Orvalen signs in to a changing-IP VPN service, lists its lines (VPN servers\n"
    "by province and city, or static ones) and switches the public IP by hanging up\n"
    "and dialing another line: with a button, a hot key, a timer or after a dropped\n"
    "link. It dials through NetworkManager's PPTP and L2TP plugins and sits in the\n"
    "system tray.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Only the program's own files, whatever other install rules the build gains.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};orvalen;/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME orvalen)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ORVALEN_PACKAGE_MAINTAINER})
# The libraries the program links come from dpkg-shlibdeps (package dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The default dialer's plugins, Qt's Chinese texts and a font for the Chinese texts, and the
# user's session bus for the control interface and the user unit (dbus-user-session): without
# them the program still starts, and says what it lacks.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "network-manager, network-manager-pptp, network-manager-l2tp, qt6-translations-l10n, fonts-noto-cjk, dbus-user-session")

include(CPack)
