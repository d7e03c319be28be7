# Run by CPack before it packs (CPACK_PRE_BUILD_SCRIPTS). An application without the backend's key
# and project cannot sign anybody up: such a package is made only as a test package
# (scripts/package.sh --test-package).
if(NOT CPACK_HALVORA_BACKEND_CONFIGURED AND NOT CPACK_HALVORA_TEST_PACKAGE)
  message(FATAL_ERROR "This build has no backend key or project (HALVORA_BACKEND_API_KEY, "
    "HALVORA_BACKEND_PROJECT_ID), so its application cannot sign up. Build the package with "
    "HALVORA_BACKEND_API_KEY=KEY scripts/package.sh --project ID, or --test-package for a test package.")
endif()
