# Writes the PPD from its template, with the page size blocks made from papers.def:
#   cmake -DTEMPLATE=kanjilp.ppd.in -DPAPERS=papers.def -DTEXTTOPR201=filter -DOUT=kanjilp.ppd -P mkppd.cmake
# The raster filter is named as the text filter is, from the same directory if any.
get_filename_component(filter_dir "${TEXTTOPR201}" DIRECTORY)
if(filter_dir)
    set(RASTERTOPR201 ${filter_dir}/rastertopr201)
else()
    set(RASTERTOPR201 rastertopr201)
endif()
file(STRINGS ${PAPERS} entries REGEX "^PAPER\\(")
set(page_size "")
set(page_region "")
set(imageable "")
set(dimension "")
set(default "")
foreach(entry IN LISTS entries)
    if(NOT entry MATCHES
       "^PAPER\\(\"([^\"]+)\", \"([^\"]+)\", ([0-9.]+), ([0-9.]+), ([0-9.]+), ([0-9.]+), ([0-9.]+), ([0-9.]+)\\)$")
        message(FATAL_ERROR "papers.def: cannot read: ${entry}")
    endif()
    set(name ${CMAKE_MATCH_1})
    set(label ${CMAKE_MATCH_2})
    set(size "${CMAKE_MATCH_3} ${CMAKE_MATCH_4}")
    set(area "${CMAKE_MATCH_5} ${CMAKE_MATCH_6} ${CMAKE_MATCH_7} ${CMAKE_MATCH_8}")
    if(default STREQUAL "")
        set(default ${name})
    endif()
    set(setpagedevice "\"<</PageSize[${size}]/ImagingBBox null>>setpagedevice\"")
    string(APPEND page_size "*PageSize ${name}/${label}: ${setpagedevice}\n")
    string(APPEND page_region "*PageRegion ${name}/${label}: ${setpagedevice}\n")
    string(APPEND imageable "*ImageableArea ${name}/${label}: \"${area}\"\n")
    string(APPEND dimension "*PaperDimension ${name}/${label}: \"${size}\"\n")
endforeach()

set(PAPER_SIZES "*OpenUI *PageSize/Paper Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: ${default}
${page_size}*CloseUI: *PageSize

*OpenUI *PageRegion/Paper Size: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: ${default}
${page_region}*CloseUI: *PageRegion

*DefaultImageableArea: ${default}
${imageable}
*DefaultPaperDimension: ${default}
${dimension}")
configure_file(${TEMPLATE} ${OUT} @ONLY)
