# embed_file(<target> <input file> <symbol>): the header "<symbol>.hpp" in the target's build
# folder holds the file's bytes, regenerated whenever the file changes.
function(embed_file target input symbol)
    set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/embedded")
    set(output "${out_dir}/${symbol}.hpp")
    add_custom_command(OUTPUT "${output}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
        COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
                -P ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
        DEPENDS "${input}" ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
        COMMENT "Embedding ${input}")
    target_sources(${target} PRIVATE "${output}")
    target_include_directories(${target} PRIVATE "${out_dir}")
endfunction()
