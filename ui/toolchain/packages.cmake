# cmake -DNPM=<npm> -DUI=<ui folder> -P packages.cmake
#
# Installs the interface's npm packages into UI/node_modules unless the ones of this package.json
# and lock are there already. Every build folder of the source tree shares that node_modules, and
# npm ci removes it before it installs: so the check and the install run under one lock, and a
# later build folder, or one that waited for another's install, finds the stamp and leaves the
# packages alone. The stamp is written last and names what was installed. The Node.js is not part
# of it: no package builds against Node's ABI (esbuild's install script only picks the binary for
# the platform), and two build folders of one tree may run under different ones.
cmake_minimum_required(VERSION 3.25)

set(stamp ${UI}/node_modules/.vellmar-installed)
file(LOCK ${UI}/.vellmar-npm.lock GUARD PROCESS TIMEOUT 1800 RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
  message(FATAL_ERROR "Could not lock ${UI}/.vellmar-npm.lock to install the interface's npm packages: ${locked}")
endif()

file(SHA256 ${UI}/package.json manifest_hash)
file(SHA256 ${UI}/package-lock.json lock_hash)
set(want "package.json ${manifest_hash}\npackage-lock.json ${lock_hash}\n")
set(had "")
if(EXISTS ${stamp})
  file(READ ${stamp} had)
endif()

if(had STREQUAL want)
  # The build tool compares the stamp's age with the lock's: a lock touched but the same makes the
  # stamp new, so that this check does not run at every build. A stamp newer already stays as it
  # is, for the other build folders' pages depend on it.
  foreach(input IN ITEMS package.json package-lock.json)
    if(${UI}/${input} IS_NEWER_THAN ${stamp})
      file(TOUCH ${stamp})
      break()
    endif()
  endforeach()
  return()
endif()

message(STATUS "Installing the interface's npm packages")
execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY ${UI} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm ci in ${UI} failed (${rc})")
endif()
file(WRITE ${stamp} "${want}")
