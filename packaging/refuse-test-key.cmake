# Run when the package's files are installed (install(CODE) in packaging/Packaging.cmake), so that
# no cpack setting can pass over it. A program that accepts updates signed with a test key must
# never reach users: whoever holds that key's private half, which lies in a build folder, could
# sign an update for every installed copy. What counts is the key the packaged program itself
# holds, wherever it came from: the test key of this build, or of any build folder of the source
# tree given as the release key.
#
# Given: ORVALEN_PACKAGED_PROGRAM (the installed program file), ORVALEN_SOURCE_DIR,
# ORVALEN_BINARY_DIR, ORVALEN_SIGN_UPDATE (scripts/sign-update, which prints a key's public half).
# With the environment variable ORVALEN_PACKAGE_LAYOUT_CHECK set (the package test's layout
# check), a test key is blanked in the installed copy instead: that program accepts no update.
set(mark "ORVALEN-UPDATE-PUBLIC-KEY:")
file(STRINGS "${ORVALEN_PACKAGED_PROGRAM}" embedded REGEX "${mark}[0-9A-Fa-f]+" LIMIT_COUNT 1)
if(NOT embedded)
  return()  # a build without a key accepts no update at all
endif()
string(REGEX REPLACE ".*${mark}([0-9A-Fa-f]+).*" "\\1" key "${embedded}")
string(TOLOWER "${key}" key)

file(GLOB test_keys "${ORVALEN_BINARY_DIR}/update-test-key.pem"
                    "${ORVALEN_SOURCE_DIR}/*/update-test-key.pem")
set(matched "")
foreach(test_key IN LISTS test_keys)
  execute_process(COMMAND bash "${ORVALEN_SIGN_UPDATE}" --public-key "${test_key}"
                  OUTPUT_VARIABLE test_public OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(test_public STREQUAL key)
    set(matched "${test_key}")
    break()
  endif()
endforeach()
if(matched STREQUAL "")
  return()
endif()

if(DEFINED ENV{ORVALEN_PACKAGE_LAYOUT_CHECK})
  execute_process(COMMAND perl -0777 -pi -e "s/(${mark})[0-9A-Fa-f]{64}/\$1 . ('-' x 64)/ge"
                          "${ORVALEN_PACKAGED_PROGRAM}"
                  RESULT_VARIABLE failed)
  file(STRINGS "${ORVALEN_PACKAGED_PROGRAM}" left REGEX "${mark}[0-9A-Fa-f]+" LIMIT_COUNT 1)
  if(failed OR left)
    message(FATAL_ERROR "cannot blank the test key in ${ORVALEN_PACKAGED_PROGRAM}")
  endif()
  message(STATUS "Layout check: the packaged program's test key is blanked; it accepts no update")
  return()
endif()

message(FATAL_ERROR
  "This build's program accepts updates signed with the test key ${matched} "
  "(ORVALEN_UPDATE_TEST_KEY=ON, as the development presets set it, or that key's public half "
  "given as the release key) and must not be packaged.\n"
  "Package a release build that has the release public key instead:\n"
  "  cmake --preset release -DORVALEN_UPDATE_PUBLIC_KEY=$(scripts/sign-update --public-key RELEASE.pem)\n"
  "  cmake --build build-release --target package\n"
  "(ORVALEN_UPDATE_PUBLIC_KEY is the release key's public half, 64 hexadecimal digits.)")
