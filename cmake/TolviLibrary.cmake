# tolvi_library(<name> [SHARED] [PUBLIC <links...>] [PRIVATE <links...>])
# The library of the calling folder: every .cpp and .h directly in it, and
# nothing from any other folder (a subfolder is a library of its own), static
# unless SHARED is given. A folder of headers alone makes an INTERFACE library,
# whose PUBLIC links its users get and whose PRIVATE links have nothing to
# apply to.
function(tolvi_library name)
    cmake_parse_arguments(L "SHARED" "" "PUBLIC;PRIVATE" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    set(compiled ${sources})
    list(FILTER compiled INCLUDE REGEX "\\.cpp$")
    if(compiled)
        if(L_SHARED)
            add_library(${name} SHARED ${sources})
        else()
            add_library(${name} STATIC ${sources})
        endif()
        target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
        target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    else()
        add_library(${name} INTERFACE ${sources})
        target_link_libraries(${name} INTERFACE ${L_PUBLIC})
        target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    endif()
endfunction()
