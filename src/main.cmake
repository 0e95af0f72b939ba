# The executable: the host's logic on the GTK backend.
add_executable(nuvek ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(nuvek PRIVATE nuvek_host fw_gtk fw_updater_plugin)
install(TARGETS nuvek RUNTIME DESTINATION bin)
