# The compiled-in configuration. The updater's public key is the Base64 of the minisign .pub file.
# A test build is never released (it carries the control channel), so it trusts the test key,
# with which the end-to-end cases sign their packages, in place of the release key.
if(NUVEK_TEST_BUILD AND NUVEK_UPDATER_PUBKEY_FILE STREQUAL "${CMAKE_SOURCE_DIR}/config/release.pub")
    set(NUVEK_UPDATER_PUBKEY_FILE "${CMAKE_SOURCE_DIR}/tests/keys/test.pub")
endif()
file(READ "${NUVEK_UPDATER_PUBKEY_FILE}" NUVEK_UPDATER_PUBKEY_TEXT)
execute_process(COMMAND openssl base64 -A INPUT_FILE "${NUVEK_UPDATER_PUBKEY_FILE}"
                OUTPUT_VARIABLE NUVEK_UPDATER_PUBKEY_B64 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${NUVEK_UPDATER_PUBKEY_FILE}")
# The version is written once, in project(); the configuration, the injected script and the pages
# take it from there.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.hpp.in ${CMAKE_CURRENT_BINARY_DIR}/generated/version.hpp @ONLY)
add_library(nuvek_config STATIC
    ${CMAKE_CURRENT_LIST_DIR}/app_config.cpp ${CMAKE_CURRENT_LIST_DIR}/capabilities.cpp)
target_include_directories(nuvek_config PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_compile_definitions(nuvek_config PRIVATE NUVEK_SERVICE_HOST="${NUVEK_SERVICE_HOST}"
                           NUVEK_UPDATER_PUBKEY="${NUVEK_UPDATER_PUBKEY_B64}")
target_link_libraries(nuvek_config PUBLIC fw_core nuvek_pages nuvek_origin_pattern)
