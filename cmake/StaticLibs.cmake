# Release builds carry libstdc++, fmt, yaml-cpp, RE2, expat and libcrypto inside the program. Loading and
# relocating those shared libraries was most of what a start cost for the commands that never
# reach the server (`--version`, `ci env`). libcurl stays shared: it is opened on the first request.
#
# fmt has no static archive on Debian, so it is used header-only; with it the program needs no
# shared libstdc++ at all, which lets the static one stand alone. Sanitizer, fuzzing and Debug
# builds keep the shared libraries (the test binaries link GoogleTest, itself linked to them).

set(vantle_static_default OFF)
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" AND NOT VANTLE_SANITIZE
   AND NOT VANTLE_FUZZ)
  set(vantle_static_default ON)
endif()
option(VANTLE_STATIC_LIBS "Link libstdc++, fmt, yaml-cpp, RE2 and libcrypto into vantlectl"
       ${vantle_static_default})

find_package(EXPAT REQUIRED)
if(NOT VANTLE_STATIC_LIBS)
  set(VANTLE_EXPAT EXPAT::EXPAT)
  find_package(OpenSSL REQUIRED)
  find_package(yaml-cpp REQUIRED)
  find_package(fmt REQUIRED)
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
  return()
endif()

# Each function and object in its own section, so that the program's --gc-sections drops what
# no path reaches: a smaller program maps and faults in fewer pages at every start.
add_compile_options(-ffunction-sections -fdata-sections)

find_library(VANTLE_EXPAT_ARCHIVE NAMES libexpat.a REQUIRED)
add_library(vantle_expat_static STATIC IMPORTED)
set_target_properties(vantle_expat_static PROPERTIES IMPORTED_LOCATION ${VANTLE_EXPAT_ARCHIVE}
                                                     INTERFACE_INCLUDE_DIRECTORIES "${EXPAT_INCLUDE_DIRS}")
set(VANTLE_EXPAT vantle_expat_static)
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED)

# Header-only everywhere, not only where fmt::fmt is linked: a target that sees fmt through another
# module's public header (the tests of the logger) would otherwise expect the shared library.
add_library(fmt::fmt INTERFACE IMPORTED)
add_compile_definitions(FMT_HEADER_ONLY=1)

find_library(VANTLE_YAML_CPP_ARCHIVE NAMES libyaml-cpp.a REQUIRED)
add_library(yaml-cpp STATIC IMPORTED)
set_target_properties(yaml-cpp PROPERTIES IMPORTED_LOCATION ${VANTLE_YAML_CPP_ARCHIVE})

find_library(VANTLE_RE2_ARCHIVE NAMES libre2.a REQUIRED)
add_library(PkgConfig::RE2 STATIC IMPORTED)
set_target_properties(PkgConfig::RE2 PROPERTIES IMPORTED_LOCATION ${VANTLE_RE2_ARCHIVE}
                                                INTERFACE_LINK_LIBRARIES Threads::Threads)

# The program is linked by lld, for two things GNU ld (2.40) does not do, both measured on a start:
# - --as-needed judged after --gc-sections. The C++ driver always adds -lm, and the one reference
#   to it (fesetround, in libstdc++'s long double from_chars) is in code the program drops; GNU ld
#   decides before dropping, so libm stayed a needed library that every start mapped and relocated.
# - --symbol-ordering-file: the functions a bare start runs (cmake/startup-order.txt, written by
#   cmake/startup-order.sh) are placed side by side, so a start faults in a few pages of code
#   instead of a scattering over the whole 3 MB.
find_program(VANTLE_LLD NAMES ld.lld)
if(NOT VANTLE_LLD)
  message(FATAL_ERROR "release builds link vantlectl with lld (Debian package lld); install it "
                      "or configure with -DVANTLE_STATIC_LIBS=OFF")
endif()
set(VANTLE_STARTUP_ORDER "${CMAKE_CURRENT_LIST_DIR}/startup-order.txt")
set(VANTLE_PROGRAM_LINK_OPTIONS
    -fuse-ld=lld -Wl,--as-needed -Wl,--symbol-ordering-file=${VANTLE_STARTUP_ORDER}
    # Names the list has and this build does not (another compiler, changed code) are ignored.
    -Wl,--no-warn-symbol-ordering)

message(STATUS "vantlectl links libstdc++, fmt, yaml-cpp, RE2 and libcrypto statically")
