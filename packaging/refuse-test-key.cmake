# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE). A build that accepts
# updates signed with its own test key must never reach users: whoever holds the build folder's
# key could sign an update for every installed copy.
if(CPACK_ORVALEN_UPDATE_KEY STREQUAL "test")
  message(FATAL_ERROR
    "This build accepts updates signed with the test key in its build folder "
    "(ORVALEN_UPDATE_TEST_KEY=ON, as the development presets set it) and must not be packaged.\n"
    "Package a release build that has the release public key instead:\n"
    "  cmake --preset release -DORVALEN_UPDATE_PUBLIC_KEY=$(scripts/sign-update --public-key RELEASE.pem)\n"
    "  cmake --build build-release --target package\n"
    "(ORVALEN_UPDATE_PUBLIC_KEY is the release key's public half, 64 hexadecimal digits.)")
endif()
