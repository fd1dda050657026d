# cmake -DBUILD=<build folder> -DPROGRAM=<its program> -DAPP_FOLDER=<lib/vellmar> -DAPP_ID=<identifier>
#       -DPACK_RELEASE=<scripts/pack-release> -DWORK=<scratch folder> -P install.cmake
# Installs the build into a prefix and checks what the desktop and a terminal find there: a valid
# desktop entry naming the installed program and the icon the hicolor theme holds, and bin/vellmar
# starting the installed program, also from the PATH and after the prefix has moved. The release
# artifact packed from that folder names no path of the install. A staged install (DESTDIR, as a
# distribution packs it) writes nothing outside the stage, and its entries name the final prefix.
foreach(var BUILD PROGRAM APP_FOLDER APP_ID PACK_RELEASE WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install.cmake needs -D${var}=...")
  endif()
endforeach()

set(prefix ${WORK}/prefix)
set(moved ${WORK}/moved)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Installs the build into prefix, under DESTDIR=destdir unless that is empty.
function(install_build prefix destdir)
  if(destdir)
    set(destdir_env DESTDIR=${destdir})
  else()
    set(destdir_env --unset=DESTDIR)
  endif()
  set(command ${CMAKE_COMMAND} -E env ${destdir_env} ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
  execute_process(COMMAND ${command} OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${command} failed:\n${out}")
  endif()
endfunction()

# The built program and the bundle icons in an application folder.
function(expect_app_folder app)
  file(SHA256 ${PROGRAM} built)
  file(SHA256 ${app}/vellmar installed)
  if(NOT installed STREQUAL built)
    message(FATAL_ERROR "${app}/vellmar is not the built program")
  endif()
  foreach(icon 32x32.png 128x128.png 128x128@2x.png icon.icns icon.ico)
    if(NOT EXISTS ${app}/icons/${icon})
      message(FATAL_ERROR "${app} lacks the bundle icon icons/${icon}")
    endif()
  endforeach()
endfunction()

install_build(${prefix} "")
set(app ${prefix}/${APP_FOLDER})
expect_app_folder(${app})

# ---- the desktop entry, in the desktop's folder and in the application folder -------------------
# root: where the files are; final: the prefix the program runs from (root unless staged).
function(expect_desktop_files root final)
  foreach(entry ${root}/share/applications/${APP_ID}.desktop ${root}/${APP_FOLDER}/${APP_ID}.desktop)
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
    if(NOT exec STREQUAL "Exec=\"${final}/${APP_FOLDER}/vellmar\"")
      message(FATAL_ERROR "${entry} starts ${exec}, not the installed program ${final}/${APP_FOLDER}/vellmar")
    endif()
  endforeach()
  file(GLOB theme_icons ${root}/share/icons/hicolor/*/apps/${APP_ID}.png)
  if(NOT theme_icons)
    message(FATAL_ERROR "the hicolor theme holds no icon ${APP_ID}.png under ${root}/share/icons")
  endif()
endfunction()
expect_desktop_files(${prefix} ${prefix})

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

# ---- the release artifact packed from the installed folder --------------------------------------
# It replaces the application folder wherever a user installed it: no file of it may name the
# prefix it was packed from.
set(release ${WORK}/release)
file(MAKE_DIRECTORY ${release}/unpacked)
execute_process(COMMAND minisign -G -f -W -p k.pub -s k.key WORKING_DIRECTORY ${release}
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "minisign -G failed:\n${out}")
endif()
execute_process(COMMAND ${PACK_RELEASE} ${app} 0.0.1 ${release}/k.key ${release}/out
  OUTPUT_VARIABLE artifact ERROR_VARIABLE err RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT EXISTS "${artifact}")
  message(FATAL_ERROR "${PACK_RELEASE} failed (status ${rc}):\n${artifact}${err}")
endif()
execute_process(COMMAND tar -xzf ${artifact} -C ${release}/unpacked ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${artifact}:\n${err}")
endif()
expect_app_folder(${release}/unpacked/Vellmar)
execute_process(COMMAND grep -rlF -- ${prefix} ${release}/unpacked OUTPUT_VARIABLE naming RESULT_VARIABLE rc)
if(rc EQUAL 0)
  message(FATAL_ERROR "files of the release artifact name the prefix ${prefix} it was packed from:\n${naming}")
elseif(NOT rc EQUAL 1)
  message(FATAL_ERROR "grep of ${release}/unpacked failed (status ${rc})")
endif()

file(RENAME ${prefix} ${moved})
expect_link_to(${moved}/bin/vellmar ${moved}/${APP_FOLDER}/vellmar)
expect_started_from_path(${moved}/bin)

# ---- a staged install --------------------------------------------------------------------------
# Everything lands under DESTDIR, joined to the final prefix as CMake joins them; the final prefix
# itself must not come into being, and the entries name the program there.
set(stage ${WORK}/stage)
set(final ${WORK}/final-prefix)
install_build(${final} ${stage})
if(EXISTS ${final})
  file(GLOB_RECURSE outside LIST_DIRECTORIES false ${final}/*)
  message(FATAL_ERROR "the install with DESTDIR=${stage} wrote outside it, into ${final}:\n${outside}")
endif()
expect_app_folder(${stage}${final}/${APP_FOLDER})
expect_desktop_files(${stage}${final} ${final})
expect_link_to(${stage}${final}/bin/vellmar ${stage}${final}/${APP_FOLDER}/vellmar)

file(REMOVE_RECURSE ${WORK})
