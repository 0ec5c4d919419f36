# Windows resources of the executables: version information, the application
# manifest and the icon. The .ico is written at build time from the tray
# icon's own pixels by a small program built for the build machine.
enable_language(RC)

find_program(ORVIK_HOST_CXX NAMES g++ c++ REQUIRED)
set(ORVIK_ICON_FILE ${PROJECT_BINARY_DIR}/orvik-print-agent.ico)
set(ORVIK_ICON_WRITER ${PROJECT_BINARY_DIR}/write-ico-for-build-machine)
add_custom_command(OUTPUT ${ORVIK_ICON_FILE}
    COMMAND ${ORVIK_HOST_CXX} -std=c++20 -O1 -I${PROJECT_SOURCE_DIR}/src
            ${PROJECT_SOURCE_DIR}/tools/ico/write_ico.cpp ${PROJECT_SOURCE_DIR}/src/tray/icon_image.cpp
            -o ${ORVIK_ICON_WRITER}
    COMMAND ${ORVIK_ICON_WRITER} ${ORVIK_ICON_FILE}
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/ico/write_ico.cpp ${PROJECT_SOURCE_DIR}/src/tray/icon_image.cpp
            ${PROJECT_SOURCE_DIR}/src/tray/icon_image.hpp ${PROJECT_SOURCE_DIR}/src/platform/tray_icon.hpp
    COMMENT "Writing the icon from the tray icon's pixels"
    VERBATIM)
add_custom_target(orvik_icon DEPENDS ${ORVIK_ICON_FILE})

# Compiles version information, manifest and icon into `target`, whose file
# is `name`.exe.
function(orvik_windows_resources target name description)
    set(ORVIK_RC_NAME ${name})
    set(ORVIK_RC_DESCRIPTION ${description})
    set(ORVIK_RC_ICON ${ORVIK_ICON_FILE})
    set(ORVIK_RC_MANIFEST ${PROJECT_BINARY_DIR}/${name}.manifest)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/application.manifest.in
                   ${ORVIK_RC_MANIFEST} @ONLY)
    set(resource_script ${PROJECT_BINARY_DIR}/${name}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/resources.rc.in ${resource_script} @ONLY)
    set_source_files_properties(${resource_script} PROPERTIES
        OBJECT_DEPENDS "${ORVIK_ICON_FILE};${ORVIK_RC_MANIFEST}")
    target_sources(${target} PRIVATE ${resource_script})
    add_dependencies(${target} orvik_icon)
endfunction()
