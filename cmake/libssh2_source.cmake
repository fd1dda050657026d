# cmake -DROOT=<folder> [-DSOURCE=<.dsc or unpacked source folder>] -P libssh2_source.cmake
#
# Builds libssh2 as a static library into ROOT/install, from Debian's source package of the 1.11
# line unless SOURCE names one already at hand. The package comes with apt from the mirror that the
# system's own apt sources name, for Debian's next release and its security updates, through an apt
# state of its own under ROOT (the system's apt configuration stays as it is; the signatures are
# checked against the system's Debian keyring). dpkg-source unpacks it, which applies Debian's
# patches: its security fixes are the reason to take the package rather than upstream's tarball.
#
# Every build folder of the source tree shares ROOT: the check and the build run under one lock,
# and the stamp, written last, names the recipe and the source. Once built, nothing here needs the
# network again; removing ROOT makes it fetch the newest package anew.
cmake_minimum_required(VERSION 3.25)

set(release trixie)
set(keyring /usr/share/keyrings/debian-archive-keyring.gpg)
set(install ${ROOT}/install)
set(stamp ${install}/.vellmar-built)

file(MAKE_DIRECTORY ${ROOT})
file(LOCK ${ROOT}/lock GUARD PROCESS TIMEOUT 3600 RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
  message(FATAL_ERROR "Could not lock ${ROOT}/lock to build libssh2: ${locked}")
endif()

file(SHA256 ${CMAKE_CURRENT_LIST_FILE} recipe_hash)
if(SOURCE)
  get_filename_component(SOURCE ${SOURCE} ABSOLUTE)
  if(IS_DIRECTORY ${SOURCE})
    set(want_source "folder ${SOURCE}")
  elseif(EXISTS ${SOURCE})
    file(SHA256 ${SOURCE} dsc_hash)
    set(want_source "dsc ${SOURCE} ${dsc_hash}")
  else()
    message(FATAL_ERROR "VELLMAR_LIBSSH2_SOURCE names ${SOURCE}, which does not exist. Name a "
      "libssh2 .dsc (with its tarballs beside it) or an unpacked libssh2 source folder.")
  endif()
else()
  set(want_source "apt ${release}")
endif()
set(want "recipe ${recipe_hash}\nsource ${want_source}\n")
set(had "")
if(EXISTS ${stamp})
  file(READ ${stamp} had)
endif()
if(had STREQUAL want)
  return()
endif()

# Runs a step; on failure stops with what failed, its output and what to do.
function(step what advice)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "Building libssh2: ${what} failed (${rc}).\n  ${command}\n${out}\n${advice}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

set(offline "To build without the network, fetch the source package elsewhere (apt-get source --download-only libssh2/${release}) and configure with -DVELLMAR_LIBSSH2_SOURCE=<its .dsc>; or, where the system's libssh2 is 1.11 or later, use it with -DVELLMAR_LIBSSH2=system.")

set(src ${ROOT}/src)
if(want_source MATCHES "^folder ")
  set(unpacked ${SOURCE})
  set(described "the libssh2 source in ${SOURCE}")
else()
  find_program(DPKG_SOURCE dpkg-source)
  if(NOT DPKG_SOURCE)
    message(FATAL_ERROR "Building libssh2: dpkg-source is missing. Install dpkg-dev (scripts/deps does).")
  endif()
  if(want_source MATCHES "^dsc ")
    set(dsc ${SOURCE})
  else()
    find_program(APT_GET apt-get)
    find_program(APT_CACHE apt-cache)
    if(NOT APT_GET OR NOT APT_CACHE)
      message(FATAL_ERROR "Building libssh2: apt-get is missing, so Debian's source package cannot be fetched. ${offline}")
    endif()
    if(NOT EXISTS ${keyring})
      message(FATAL_ERROR "Building libssh2: ${keyring} is missing, so the source package's signatures cannot be checked. Install debian-archive-keyring. ${offline}")
    endif()

    # The mirrors of the system's own sources: the archive's for the release, the security
    # archive's for its security updates.
    step("reading the system's apt sources" "Check the system's apt configuration (apt-get indextargets). ${offline}"
      ${APT_GET} indextargets --no-release-info --format "$(SITE) $(RELEASE)")
    string(REPLACE "\n" ";" targets "${step_output}")
    set(main_sites)
    set(security_sites)
    foreach(target IN LISTS targets)
      if(target MATCHES "^([^ ]+) ([^ ]+)$")
        set(site ${CMAKE_MATCH_1})
        set(suite ${CMAKE_MATCH_2})
        if(suite MATCHES "-security$")
          list(APPEND security_sites ${site})
        elseif(NOT suite MATCHES "-")
          list(APPEND main_sites ${site})
        endif()
      endif()
    endforeach()
    list(REMOVE_DUPLICATES main_sites)
    list(REMOVE_DUPLICATES security_sites)
    if(NOT main_sites)
      message(FATAL_ERROR "Building libssh2: the system's apt sources name no Debian release's archive (apt-get indextargets), so there is no mirror to fetch libssh2's source package from. ${offline}")
    endif()

    set(apt ${ROOT}/apt)
    file(REMOVE_RECURSE ${apt})
    file(MAKE_DIRECTORY ${apt}/state/lists/partial ${apt}/cache/archives/partial ${apt}/sources.list.d
      ${apt}/trusted.gpg.d ${apt}/preferences.d)
    file(TOUCH ${apt}/status)
    set(sources "")
    foreach(site IN LISTS main_sites)
      string(APPEND sources "deb-src [signed-by=${keyring}] ${site} ${release} main\n")
    endforeach()
    foreach(site IN LISTS security_sites)
      string(APPEND sources "deb-src [signed-by=${keyring}] ${site} ${release}-security main\n")
    endforeach()
    file(WRITE ${apt}/sources.list "${sources}")
    set(apt_options
      -o Dir::State=${apt}/state -o Dir::State::status=${apt}/status -o Dir::Cache=${apt}/cache
      -o Dir::Etc::SourceList=${apt}/sources.list -o Dir::Etc::SourceParts=${apt}/sources.list.d
      -o Dir::Etc::Trusted=${apt}/trusted.gpg -o Dir::Etc::TrustedParts=${apt}/trusted.gpg.d
      -o Dir::Etc::Preferences=${apt}/preferences -o Dir::Etc::PreferencesParts=${apt}/preferences.d
      # The private folders belong to whoever builds; apt's download user may not enter them.
      -o APT::Sandbox::User=)
    message(STATUS "Fetching the index of Debian's ${release} sources for libssh2")
    step("fetching the index of Debian's ${release} sources (apt-get update with ${apt}/sources.list)"
      "Check the network and the mirror in the system's apt sources. ${offline}"
      ${APT_GET} ${apt_options} -q -o APT::Update::Error-Mode=any update)

    # The newest of the 1.11 line (or later) in the release and its security updates.
    step("looking up libssh2 in Debian's ${release} sources" "${offline}"
      ${APT_CACHE} ${apt_options} showsrc libssh2)
    string(REGEX MATCHALL "\nVersion: [^\n]+" versions "\n${step_output}")
    set(best "")
    foreach(line IN LISTS versions)
      string(REGEX REPLACE "^\nVersion: " "" version "${line}")
      string(REGEX REPLACE "^[0-9]+:" "" upstream "${version}")
      string(REGEX REPLACE "-[^-]*$" "" upstream "${upstream}")
      if(upstream VERSION_LESS 1.11)
        continue()
      endif()
      if(best)
        execute_process(COMMAND dpkg --compare-versions ${version} gt ${best} RESULT_VARIABLE newer)
        if(NOT newer EQUAL 0)
          continue()
        endif()
      endif()
      set(best ${version})
    endforeach()
    if(NOT best)
      message(FATAL_ERROR "Building libssh2: Debian's ${release} sources have no libssh2 of the 1.11 line or later. ${offline}")
    endif()

    file(REMOVE_RECURSE ${src})
    file(MAKE_DIRECTORY ${src})
    message(STATUS "Fetching Debian's source package libssh2 ${best}")
    step("fetching Debian's source package libssh2 ${best}"
      "Check the network and the mirror in the system's apt sources. ${offline}"
      ${CMAKE_COMMAND} -E chdir ${src} ${APT_GET} ${apt_options} -q source --download-only libssh2=${best})
    file(REMOVE_RECURSE ${apt})  # the indexes served their purpose
    file(GLOB dsc ${src}/libssh2_*.dsc)
    list(LENGTH dsc found)
    if(NOT found EQUAL 1)
      message(FATAL_ERROR "Building libssh2: apt-get source left no single .dsc in ${src}. ${offline}")
    endif()
  endif()

  file(STRINGS ${dsc} dsc_version REGEX "^Version: ")
  string(REGEX REPLACE "^Version: *" "" dsc_version "${dsc_version}")
  set(described "Debian's source package libssh2 ${dsc_version}")
  set(unpacked ${ROOT}/unpacked)
  file(REMOVE_RECURSE ${unpacked})
  step("unpacking ${dsc} with dpkg-source -x (which applies Debian's patches)"
    "Check that the .dsc's tarballs are beside it and whole."
    ${DPKG_SOURCE} --no-copy -x ${dsc} ${unpacked})
endif()

if(NOT EXISTS ${unpacked}/include/libssh2.h OR NOT EXISTS ${unpacked}/CMakeLists.txt)
  message(FATAL_ERROR "Building libssh2: ${unpacked} holds no libssh2 source (include/libssh2.h, CMakeLists.txt).")
endif()

# The library does not depend on the build folder that asks for it: one made with the system's
# compiler and no sanitizer links into all of them. Position-independent, for the PIE programs.
set(jobs $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
if(NOT jobs)
  execute_process(COMMAND nproc OUTPUT_VARIABLE jobs OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT jobs)
  set(jobs 2)
endif()
set(build ${ROOT}/build)
file(REMOVE_RECURSE ${build} ${install})
message(STATUS "Building libssh2 from ${described}")
set(generator)
find_program(NINJA ninja)
if(NINJA)
  set(generator -G Ninja)
endif()
step("configuring libssh2 (${unpacked})" "Check that OpenSSL 3 and zlib are installed with their headers (scripts/deps)."
  ${CMAKE_COMMAND} -S ${unpacked} -B ${build} ${generator}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=${install} -DCMAKE_INSTALL_LIBDIR=lib
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON
    -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DCRYPTO_BACKEND=OpenSSL -DENABLE_ZLIB_COMPRESSION=ON)
step("building libssh2 (${build})" "" ${CMAKE_COMMAND} --build ${build} --parallel ${jobs})
step("installing libssh2 into ${install}" "" ${CMAKE_COMMAND} --install ${build})
file(REMOVE_RECURSE ${build})
file(WRITE ${install}/source.txt "${described}")
file(WRITE ${stamp} "${want}")
