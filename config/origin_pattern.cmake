# The compiled service-origin pattern of the remote command grants.
add_library(nuvek_origin_pattern STATIC ${CMAKE_SOURCE_DIR}/config/remote_origin_pattern.cpp)
target_include_directories(nuvek_origin_pattern PUBLIC ${CMAKE_SOURCE_DIR}/config)
target_link_libraries(nuvek_origin_pattern PUBLIC fw_url nuvek_url_rules)
