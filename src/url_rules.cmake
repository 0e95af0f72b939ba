# The pure service URL rules (slug, labels, service origin, navigation allow-list).
add_library(nuvek_url_rules STATIC ${CMAKE_SOURCE_DIR}/src/service_url.cpp)
target_include_directories(nuvek_url_rules PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(nuvek_url_rules PUBLIC fw_url)
target_compile_definitions(nuvek_url_rules PRIVATE NUVEK_SERVICE_HOST="${NUVEK_SERVICE_HOST}")
