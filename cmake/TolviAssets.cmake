# The data files the program ships, laid out beside it as bin/assets/ (the
# asset reader looks there): everything under the source tree's assets/, plus
# the fonts, renamed to the keys the program reads. Literata comes from the
# npm package @expo-google-fonts/literata, Inter from Debian's fonts-inter
# with its licence text made from the package's copyright file.
set(TOLVI_ASSETS_DIR "${CMAKE_BINARY_DIR}/bin/assets")
set(asset_outputs)

file(GLOB_RECURSE tree_assets CONFIGURE_DEPENDS RELATIVE "${CMAKE_SOURCE_DIR}/assets" "${CMAKE_SOURCE_DIR}/assets/*")
foreach(rel IN LISTS tree_assets)
    add_custom_command(OUTPUT "${TOLVI_ASSETS_DIR}/${rel}"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${CMAKE_SOURCE_DIR}/assets/${rel}" "${TOLVI_ASSETS_DIR}/${rel}"
        DEPENDS "${CMAKE_SOURCE_DIR}/assets/${rel}" VERBATIM)
    list(APPEND asset_outputs "${TOLVI_ASSETS_DIR}/${rel}")
endforeach()

function(tolvi_ship_file from to)
    if(NOT EXISTS "${from}")
        message(FATAL_ERROR "${from} is missing, which the program ships as assets/${to}; run scripts/setup.")
    endif()
    add_custom_command(OUTPUT "${TOLVI_ASSETS_DIR}/${to}"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${from}" "${TOLVI_ASSETS_DIR}/${to}"
        DEPENDS "${from}" VERBATIM)
    set(asset_outputs ${asset_outputs} "${TOLVI_ASSETS_DIR}/${to}" PARENT_SCOPE)
endfunction()

set(literata "${TOLVI_THIRD_PARTY}/@expo-google-fonts/literata")
foreach(pair "400Regular;Regular" "400Regular_Italic;Italic" "700Bold;Bold" "700Bold_Italic;BoldItalic")
    list(GET pair 0 weight)
    list(GET pair 1 style)
    tolvi_ship_file("${literata}/${weight}/Literata_${weight}.ttf" "fonts/Literata-${style}.ttf")
endforeach()
tolvi_ship_file("${literata}/LICENSE_FONT" "fonts/Literata-OFL.txt")

set(inter /usr/share/fonts/opentype/inter)
foreach(style Regular Italic Medium MediumItalic SemiBold SemiBoldItalic Bold BoldItalic)
    tolvi_ship_file("${inter}/Inter-${style}.otf" "fonts/Inter-${style}.otf")
endforeach()
set(inter_copyright /usr/share/doc/fonts-inter/copyright)
add_custom_command(OUTPUT "${TOLVI_ASSETS_DIR}/fonts/Inter-OFL.txt"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${TOLVI_ASSETS_DIR}/fonts"
    COMMAND "${CMAKE_SOURCE_DIR}/scripts/gen/inter-licence" "${inter_copyright}" "${TOLVI_ASSETS_DIR}/fonts/Inter-OFL.txt"
    DEPENDS "${inter_copyright}" "${CMAKE_SOURCE_DIR}/scripts/gen/inter-licence" VERBATIM)
list(APPEND asset_outputs "${TOLVI_ASSETS_DIR}/fonts/Inter-OFL.txt")

add_custom_target(tolvi_assets ALL DEPENDS ${asset_outputs})
