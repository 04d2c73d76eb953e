# Installation and the Debian package.
#
# `cmake --install` puts the program in bin/, its bash, zsh and fish completion scripts where those
# shells look for them, and the manual page vantlectl.1 in share/man/man1. The scripts and the page
# are written at build time by the built programs themselves (`vantlectl completion <shell>` and
# `vantlectl-manpage`), so they always match the command tree. `cpack` turns the same installation
# into vantlectl_<version>_<arch>.deb.
#
# The file doubles as a script: `cmake -DPROGRAM=<exe> [-DARGS="<words>"] -DOUTPUT=<file>
# [-DGZIP=<gzip>] -DWORK_HOME=<dir> -P Packaging.cmake` runs the program and stores what it prints.

if(CMAKE_SCRIPT_MODE_FILE)
  # The program creates its configuration folder in HOME on every start; give it one of the
  # build's own, so a build never writes into the builder's home (or fails where it may not).
  file(MAKE_DIRECTORY "${WORK_HOME}")
  set(ENV{HOME} "${WORK_HOME}")
  separate_arguments(args UNIX_COMMAND "${ARGS}")
  set(text "${OUTPUT}.tmp")
  execute_process(COMMAND "${PROGRAM}" ${args} OUTPUT_FILE "${text}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE "${text}")
    message(FATAL_ERROR "${PROGRAM} ${ARGS} failed: ${status}")
  endif()
  file(SIZE "${text}" size)
  if(size EQUAL 0)
    file(REMOVE "${text}")
    message(FATAL_ERROR "${PROGRAM} ${ARGS} printed nothing")
  endif()
  if(GZIP)
    # -n leaves the name and time out of the header, so equal pages give equal files.
    execute_process(COMMAND "${GZIP}" -9 -n -c "${text}" OUTPUT_FILE "${OUTPUT}"
                    RESULT_VARIABLE status)
    file(REMOVE "${text}")
    if(NOT status EQUAL 0)
      file(REMOVE "${OUTPUT}")
      message(FATAL_ERROR "${GZIP} failed: ${status}")
    endif()
  else()
    file(RENAME "${text}" "${OUTPUT}")
  endif()
  return()
endif()

include(GNUInstallDirs)

# Installing (and so cpack) copies what the build made and builds nothing itself: otherwise it
# would first build every test and benchmark, which the installed files do not need.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(VANTLE_GENERATED_DIR ${PROJECT_BINARY_DIR}/packaging)
set(VANTLE_GENERATOR_HOME ${VANTLE_GENERATED_DIR}/home)
find_program(VANTLE_GZIP gzip)
set(VANTLE_MANPAGE ${VANTLE_GENERATED_DIR}/vantlectl.1)
if(VANTLE_GZIP)
  string(APPEND VANTLE_MANPAGE .gz)
endif()

# Writes `output` from what `program args` prints, at build time.
function(vantle_generate output program args comment)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> "-DARGS=${args}"
            -DOUTPUT=${output} -DWORK_HOME=${VANTLE_GENERATOR_HOME} ${ARGN}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${program} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "${comment}"
    VERBATIM)
endfunction()

vantle_generate(${VANTLE_GENERATED_DIR}/vantlectl.bash vantlectl "completion bash"
                "Writing the bash completion script")
vantle_generate(${VANTLE_GENERATED_DIR}/_vantlectl vantlectl "completion zsh"
                "Writing the zsh completion script")
vantle_generate(${VANTLE_GENERATED_DIR}/vantlectl.fish vantlectl "completion fish"
                "Writing the fish completion script")
if(VANTLE_GZIP)
  vantle_generate(${VANTLE_MANPAGE} vantlectl-manpage "" "Writing the manual page"
                  -DGZIP=${VANTLE_GZIP})
else()
  vantle_generate(${VANTLE_MANPAGE} vantlectl-manpage "" "Writing the manual page")
endif()

add_custom_target(vantlectl_install_files ALL
  DEPENDS ${VANTLE_GENERATED_DIR}/vantlectl.bash ${VANTLE_GENERATED_DIR}/_vantlectl
          ${VANTLE_GENERATED_DIR}/vantlectl.fish ${VANTLE_MANPAGE})

install(FILES ${VANTLE_GENERATED_DIR}/vantlectl.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vantlectl)
install(FILES ${VANTLE_GENERATED_DIR}/_vantlectl
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${VANTLE_GENERATED_DIR}/vantlectl.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${VANTLE_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# --- Debian package ---
set(VANTLE_PACKAGE_MAINTAINER "vantlectl maintainers <maintainers@vantlectl.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantlectl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vantlectl")
set(CPACK_PACKAGE_CONTACT "${VANTLE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "command-line client for the Quarnel test-management server")
# No double quotes or semicolons in here: CPack would read them as list syntax.
set(CPACK_PACKAGE_DESCRIPTION
    "vantlectl moves automated-test results (JSON result and container files and their
attachments) to a Quarnel server, batched and in parallel: after the fact with
vantlectl upload DIR, or live with vantlectl watch -- COMMAND, which runs the
tests and uploads their results as they appear. It recognises CI systems,
registers job runs, fetches test plans and manages launches, projects, jobs
and test cases. Shell completion for bash, zsh and fish and a manual page are
included.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debug information stays in the build tree; the package carries a stripped program.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VANTLE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)

# Depends: the packages of the shared libraries the program links against, with their minimum
# versions, as dpkg-shlibdeps (dpkg-dev) computes them. Without it, the list for Debian 12.
# libcurl is opened at run time (src/http/curl_library.cpp), so dpkg-shlibdeps cannot see it: it is
# named here, with the first version that has every option the client sets (CURLOPT_PROTOCOLS_STR).
# So is libssl3, whose libcrypto.so.3 reads the certificate files (src/http/crypto_library.cpp).
find_program(VANTLE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VANTLE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # CPack appends what dpkg-shlibdeps finds to this list.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0), libssl3")
else()
  message(STATUS "Packaging: dpkg-shlibdeps not found; Depends is the fixed Debian 12 list")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6, libstdc++6, libgcc-s1, libcurl4, libssl3, libyaml-cpp0.7, libre2-9, libfmt9")
endif()

include(CPack)
