# The one reader of tools/fonts.txt, the table of the character generator's inputs.
#
# Included by the build: read_font_table(TABLE) sets FONT_ROLES (the roles in the table's order)
# and, for each role, FONT_<ROLE>_FILE, _DIR, _PACKAGE, _FOUND and _LICENCE (ROLE as a C
# identifier in upper case: jisx0213-1 is FONT_JISX0213_1_...), and FONT_PACKAGES (each package
# once, in the table's order).
#
# Run as a script, before anything else is built (`make deps` installs the packages the build
# then looks for):
#   cmake -DPRINT=packages -P tools/fonts.cmake              the packages, one a line
#   cmake -DPRINT=probe -DPACKAGE=NAME -P tools/fonts.cmake  the path of a file NAME installs

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    cmake_minimum_required(VERSION 3.25) # the build's policies, for the script too
endif()

set(FONT_COLUMNS FILE DIR PACKAGE FOUND LICENCE) # behind the role, in the table's order

# The variable stem of a role: FONT_ and the role as an upper-case C identifier.
function(font_role_var role out)
    string(MAKE_C_IDENTIFIER "FONT_${role}" var)
    string(TOUPPER ${var} var)
    set(${out} ${var} PARENT_SCOPE)
endfunction()

function(read_font_table table)
    file(STRINGS ${table} rows REGEX "^[ \t]*[^# \t]")
    set(roles)
    set(packages)
    foreach(row IN LISTS rows)
        string(REPLACE "|" ";" col "${row}")
        list(TRANSFORM col STRIP)
        list(LENGTH col columns)
        list(FIND col "" blank)
        if(NOT columns EQUAL 6 OR NOT blank EQUAL -1)
            message(FATAL_ERROR "${table}: ${row}: expected 6 columns split by |, none empty")
        endif()
        list(POP_FRONT col role)
        if(role IN_LIST roles)
            message(FATAL_ERROR "${table}: ${role}: named twice")
        endif()
        list(APPEND roles ${role})
        font_role_var(${role} var)
        foreach(name value IN ZIP_LISTS FONT_COLUMNS col)
            set(${var}_${name} "${value}" PARENT_SCOPE)
        endforeach()
        list(GET col 2 package)
        if(NOT package IN_LIST packages)
            list(APPEND packages ${package})
        endif()
    endforeach()
    if(NOT roles)
        message(FATAL_ERROR "${table}: no inputs in it")
    endif()
    set(FONT_ROLES ${roles} PARENT_SCOPE)
    set(FONT_PACKAGES ${packages} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    read_font_table(${CMAKE_CURRENT_LIST_DIR}/fonts.txt)
    if(PRINT STREQUAL "packages")
        list(JOIN FONT_PACKAGES "\n" out)
    elseif(PRINT STREQUAL "probe")
        foreach(role IN LISTS FONT_ROLES)
            font_role_var(${role} var)
            if(${var}_PACKAGE STREQUAL PACKAGE)
                set(out ${${var}_DIR}/${${var}_FILE})
                break()
            endif()
        endforeach()
        if(NOT DEFINED out)
            message(FATAL_ERROR "tools/fonts.txt: no input of the package ${PACKAGE}")
        endif()
    else()
        message(FATAL_ERROR "tools/fonts.cmake: -DPRINT=packages or -DPRINT=probe -DPACKAGE=NAME")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${out}")
endif()
