# Run at install time (from install(CODE)): writes the desktop entry and the D-Bus service that
# starts Kivo on demand (the entry's actions, `gapplication action`, a desktop launching it by
# D-Bus) with the executable's installed path, which only now is known (a package installs under
# a prefix of its own).
# Expects KIVO_SOURCE_DIR, KIVO_BINARY_DIR, KIVO_PRODUCT_NAME, KIVO_PACKAGE_DESCRIPTION, KIVO_APP_ID.
set(program "${CMAKE_INSTALL_PREFIX}/bin/kivo")
# Inside the quotes an entry's Exec needs these escaped twice over; no sensible prefix has them.
if(program MATCHES "[\"`$\\\\]")
  message(FATAL_ERROR "the install prefix must not contain \", `, $ or \\: ${CMAKE_INSTALL_PREFIX}")
endif()
set(exec "\"${program}\"")  # quoted, so a prefix with spaces still works
configure_file("${KIVO_SOURCE_DIR}/packaging/kivo.desktop.in" "${KIVO_BINARY_DIR}/packaging/${KIVO_APP_ID}.desktop" @ONLY)
file(INSTALL "${KIVO_BINARY_DIR}/packaging/${KIVO_APP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
configure_file("${KIVO_SOURCE_DIR}/packaging/kivo.service.in" "${KIVO_BINARY_DIR}/packaging/${KIVO_APP_ID}.service" @ONLY)
file(INSTALL "${KIVO_BINARY_DIR}/packaging/${KIVO_APP_ID}.service" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/dbus-1/services")
