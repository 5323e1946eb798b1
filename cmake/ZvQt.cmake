# The one place that chooses and finds Qt. Every target links Qt's
# versionless targets (Qt::Core, Qt::DBus, Qt::Gui, Qt::Widgets, Qt::Test)
# and uses the versionless commands (qt_add_dbus_interface), which Qt 5.15
# and Qt 6 both provide; the tools a custom command runs are
# Qt${ZV_QT_MAJOR}::lrelease, ::lupdate and ::rcc. Nothing links both.
#
# ZV_QT_MAJOR (5 or 6) defaults to the major version of the desktop of the
# release being built, as scripts/desktop-qt tells it (5 on Debian 12 and
# older, 6 on Debian 13 and elsewhere), or to 5 when Qt 6 is not installed.
execute_process(COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/desktop-qt
                OUTPUT_VARIABLE zv_qt_default OUTPUT_STRIP_TRAILING_WHITESPACE)
if(zv_qt_default EQUAL 6 AND NOT DEFINED ZV_QT_MAJOR)
    find_package(Qt6 QUIET COMPONENTS Core)
    if(NOT Qt6_FOUND)
        set(zv_qt_default 5)
    endif()
endif()
set(ZV_QT_MAJOR ${zv_qt_default} CACHE STRING
    "Qt major version to build with (5 or 6; default: the desktop's on this release)")
set_property(CACHE ZV_QT_MAJOR PROPERTY STRINGS 5 6)

if(ZV_QT_MAJOR EQUAL 5)
    set(zv_qt_minimum 5.15)
elseif(ZV_QT_MAJOR EQUAL 6)
    set(zv_qt_minimum 6.4)
else()
    message(FATAL_ERROR "ZV_QT_MAJOR is ${ZV_QT_MAJOR}: it must be 5 or 6")
endif()
# Qt 5.15's versionless commands call the version this names.
set(QT_DEFAULT_MAJOR_VERSION ${ZV_QT_MAJOR})

set(zv_qt_components Core DBus Gui Widgets LinguistTools)
if(ZV_BUILD_TESTS)
    list(APPEND zv_qt_components Test)
endif()
find_package(Qt${ZV_QT_MAJOR} ${zv_qt_minimum} REQUIRED COMPONENTS ${zv_qt_components})
message(STATUS "Building with Qt ${Qt${ZV_QT_MAJOR}_VERSION}")

# zv_embed_catalogue(NAME QRC TS RES_DIR [DEPENDS file...])
# Compiles the Chinese catalogue TS with lrelease into RES_DIR and the
# resource collection QRC (copied into RES_DIR, since it names its files
# relative to itself) with rcc, into an object library NAME_resources that
# a program adds with $<TARGET_OBJECTS:NAME_resources>. DEPENDS: further
# files of RES_DIR the collection embeds.
function(zv_embed_catalogue name qrc ts res_dir)
    cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
    get_filename_component(ts_name ${ts} NAME_WE)
    get_filename_component(qrc_name ${qrc} NAME)
    set(qm ${res_dir}/${ts_name}.qm)
    set(cpp ${CMAKE_CURRENT_BINARY_DIR}/qrc_${name}.cpp)
    add_custom_command(OUTPUT ${qm}
        COMMAND Qt${ZV_QT_MAJOR}::lrelease -silent ${ts} -qm ${qm}
        DEPENDS ${ts}
        COMMENT "Compiling ${ts_name}.qm"
        VERBATIM)
    add_custom_command(OUTPUT ${cpp}
        COMMAND ${CMAKE_COMMAND} -E copy ${qrc} ${res_dir}/${qrc_name}
        COMMAND Qt${ZV_QT_MAJOR}::rcc --name ${name} --output ${cpp} ${res_dir}/${qrc_name}
        DEPENDS ${qrc} ${qm} ${ARG_DEPENDS}
        COMMENT "Compiling the resources of ${name}"
        VERBATIM)
    add_library(${name}_resources OBJECT ${cpp})
    target_link_libraries(${name}_resources PRIVATE Qt::Core)
    set_target_properties(${name}_resources PROPERTIES AUTOMOC OFF)
endfunction()
