# cmake -DBUILD=<build folder> -DPROGRAM=<its program> -DAPP_FOLDER=<lib/vellmar> -DAPP_ID=<identifier>
#       -DWORK=<scratch folder> -P install.cmake
# Installs the build into a prefix and checks what the desktop and a terminal find there: a valid
# desktop entry naming the installed program and the icon the hicolor theme holds, and bin/vellmar
# starting the installed program, also from the PATH and after the prefix has moved.
foreach(var BUILD PROGRAM APP_FOLDER APP_ID WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install.cmake needs -D${var}=...")
  endif()
endforeach()

set(prefix ${WORK}/prefix)
set(moved ${WORK}/moved)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${out}")
endif()

set(app ${prefix}/${APP_FOLDER})
file(SHA256 ${PROGRAM} built)
file(SHA256 ${app}/vellmar installed)
if(NOT installed STREQUAL built)
  message(FATAL_ERROR "${app}/vellmar is not the built program")
endif()

# ---- the desktop entry, in the desktop's folder and in the application folder -------------------
foreach(entry ${prefix}/share/applications/${APP_ID}.desktop ${app}/${APP_ID}.desktop)
  if(NOT EXISTS ${entry})
    message(FATAL_ERROR "no desktop entry ${entry}")
  endif()
  execute_process(COMMAND desktop-file-validate ${entry} OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR said MATCHES "(error|warning):")
    message(FATAL_ERROR "desktop-file-validate refuses ${entry} (status ${rc}):\n${said}")
  endif()
  file(STRINGS ${entry} icon REGEX "^Icon=")
  file(STRINGS ${entry} exec REGEX "^Exec=")
  # A theme icon is named, not a file: the desktop looks the name up in the icon themes.
  if(NOT icon STREQUAL "Icon=${APP_ID}")
    message(FATAL_ERROR "${entry} names the icon ${icon}, not the theme name ${APP_ID}")
  endif()
  if(NOT exec STREQUAL "Exec=\"${app}/vellmar\"")
    message(FATAL_ERROR "${entry} starts ${exec}, not the installed program")
  endif()
endforeach()
file(GLOB theme_icons ${prefix}/share/icons/hicolor/*/apps/${APP_ID}.png)
if(NOT theme_icons)
  message(FATAL_ERROR "the hicolor theme holds no icon ${APP_ID}.png under ${prefix}/share/icons")
endif()

# ---- bin/vellmar ------------------------------------------------------------------------------
function(expect_link_to link program)
  if(NOT IS_SYMLINK ${link})
    message(FATAL_ERROR "${link} is not a link")
  endif()
  file(READ_SYMLINK ${link} target)
  if(IS_ABSOLUTE ${target})
    message(FATAL_ERROR "${link} points to ${target}: an absolute target breaks when the prefix moves")
  endif()
  file(REAL_PATH ${link} resolved)
  file(REAL_PATH ${program} expected)
  if(NOT resolved STREQUAL expected)
    message(FATAL_ERROR "${link} resolves to ${resolved}, not ${expected}")
  endif()
endfunction()

# Started by name from the PATH, without a display, the program itself answers.
function(expect_started_from_path bin)
  execute_process(COMMAND env -u DISPLAY -u WAYLAND_DISPLAY ASAN_OPTIONS=detect_leaks=0 PATH=${bin}:/usr/bin:/bin
                          vellmar
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(rc EQUAL 0 OR NOT err MATCHES "error while running Vellmar: cannot open the display")
    message(FATAL_ERROR "vellmar from ${bin} did not run the program (status ${rc}):\n${out}${err}")
  endif()
endfunction()

expect_link_to(${prefix}/bin/vellmar ${app}/vellmar)
expect_started_from_path(${prefix}/bin)

file(RENAME ${prefix} ${moved})
expect_link_to(${moved}/bin/vellmar ${moved}/${APP_FOLDER}/vellmar)
expect_started_from_path(${moved}/bin)

file(REMOVE_RECURSE ${WORK})
