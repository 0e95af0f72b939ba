# The executable: the host's logic on the GTK backend, with the backend's web process extension
# in "webprocess" next to it (where the backend looks in a build tree).
include(GNUInstallDirs)
add_executable(nuvek ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(nuvek PRIVATE nuvek_host fw_gtk fw_updater_plugin)
set_target_properties(fw_gtk_webprocess PROPERTIES LIBRARY_OUTPUT_DIRECTORY "$<TARGET_FILE_DIR:nuvek>/webprocess")
add_dependencies(nuvek fw_gtk_webprocess)
install(TARGETS nuvek RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
