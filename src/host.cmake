# The host's logic as a library (everything under src/ but the entry point), so unit tests can link
# it against the simulated backend. The executable links it with the GTK backend.
file(GLOB_RECURSE NUVEK_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(FILTER NUVEK_HOST_SOURCES EXCLUDE REGEX "/src/main\\.cpp$")
add_library(nuvek_host STATIC ${NUVEK_HOST_SOURCES})
target_include_directories(nuvek_host PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/config)
target_link_libraries(nuvek_host PUBLIC fw_core fw_files fw_crypto fw_url fw_secret fw_http fw_updater_plugin nuvek_url_rules
                      nuvek_config)
if(EXISTS ${CMAKE_SOURCE_DIR}/src/workspace_script.js)
    nuvek_embed_file(nuvek_host ${CMAKE_SOURCE_DIR}/src/workspace_script.js workspace_script_source)
endif()
