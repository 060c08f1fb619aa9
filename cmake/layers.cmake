# The interface's layers: each is a static library with its own QML module, linked only to the
# layers below it (docs/architecture.md). A layer picks up its sources and QML files by folder, so a
# new file joins its layer without editing a list here.

# The heavy headers (Qt, QCoro, nlohmann::json and the standard library) compiled once per target.
# kind: base (Qt Core and JSON), core (+ Network and QCoro), ui (+ Gui, QML, Quick) or test.
# Every ui target reuses the one set that cr_ui_pch compiles, every core one cr_core's (each copy is some 250 MB in a sanitized
# build); they all see the same Qt modules (CR_UI_QT), so the compile lines agree.
function(cr_precompile target kind)
    if(kind STREQUAL "ui" AND TARGET cr_ui_pch AND NOT target STREQUAL "cr_ui_pch")
        target_precompile_headers(${target} REUSE_FROM cr_ui_pch)
        return()
    endif()
    if(kind STREQUAL "core" AND TARGET cr_core AND NOT target STREQUAL "cr_core")
        target_precompile_headers(${target} REUSE_FROM cr_core)
        return()
    endif()
    target_precompile_headers(${target} PRIVATE
        "$<$<COMPILE_LANGUAGE:CXX>:${CMAKE_SOURCE_DIR}/cmake/pch/${kind}.h>")
endfunction()

set(CR_QMLCACHE_BATCH 16 CACHE STRING "Files qmlcachegen writes compiled together in one unit (1: one by one)")

# Our own sources are compiled together too, CR_UNITY_BATCH files of one folder to a unit: the Qt,
# QCoro and JSON code that every file instantiates is then compiled once a unit, not once a file.
# So a file-local name (anonymous namespace, static) must be unique within its folder; a file that
# cannot be compiled with its neighbours is marked SKIP_UNITY_BUILD_INCLUSION where its target is
# made (docs/architecture.md) and compiled on its own.
option(CR_UNITY "Compile the layers' and the local service's sources in batches (unity build)" ON)
set(CR_UNITY_BATCH 8 CACHE STRING "Sources of one folder compiled together in one unit")

# cr_unity_sources(<target> <sources>...): puts the .cpp files among <sources> in unity groups of
# at most CR_UNITY_BATCH files, each group within one folder (a new file reshuffles only its
# folder's units), and turns on the target's unity build in group mode (files in no group, such as
# moc's output, stay units of their own).
function(cr_unity_sources target)
    if(NOT CR_UNITY OR CR_UNITY_BATCH LESS 2)
        return()
    endif()
    set(dirs "")
    foreach(f ${ARGN})
        if(NOT f MATCHES "\\.cpp$")
            continue()
        endif()
        get_source_file_property(skip ${f} SKIP_UNITY_BUILD_INCLUSION)
        if(skip)
            continue()
        endif()
        get_filename_component(d ${f} ABSOLUTE)
        get_filename_component(d ${d} DIRECTORY)
        string(MAKE_C_IDENTIFIER "${d}" key)
        if(NOT key IN_LIST dirs)
            list(APPEND dirs ${key})
            set(files_${key} "")
        endif()
        list(APPEND files_${key} ${f})
    endforeach()
    set(group_index 0)
    foreach(key ${dirs})
        list(LENGTH files_${key} count)
        # Even batches: 9 files make units of 5 and 4, not 8 and 1.
        math(EXPR batches "(${count} + ${CR_UNITY_BATCH} - 1) / ${CR_UNITY_BATCH}")
        set(index 0)
        foreach(f ${files_${key}})
            math(EXPR group "${group_index} + ${index} * ${batches} / ${count}")
            set_source_files_properties(${f} PROPERTIES UNITY_GROUP src_${group})
            math(EXPR index "${index} + 1")
        endforeach()
        math(EXPR group_index "${group_index} + ${batches}")
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # A class of a unit's file that uses a type of that file's anonymous namespace is fine in a .cpp
    # file; GCC warns only because the unit includes the file.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# cr_add_layer(<target> DIR <folder> [URI <qml module uri>] [PCH <kind>] [LINKS <targets>...])
# Sources: every .cpp/.h under DIR (no *_win files). QML: every .qml under DIR, served from
# qrc:/<uri as path>/<path below DIR>. The QML module's types are registered by
# cr::qml::register_<target>(), which registers the layers below first (generated here).
function(cr_add_layer target)
    cmake_parse_arguments(L "" "DIR;URI;PCH" "LINKS" ${ARGN})
    if(NOT L_PCH)
        set(L_PCH ui)
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${L_DIR}/*.cpp ${L_DIR}/*.h)
    list(FILTER sources EXCLUDE REGEX ".*_win\\.(cpp|h)$")
    file(GLOB_RECURSE qml_files CONFIGURE_DEPENDS ${L_DIR}/*.qml)

    if(CR_SHARED_LAYERS)
        qt_add_library(${target} SHARED)
        # No <target>_EXPORTS definition: the compile line stays the one of the shared headers.
        set_target_properties(${target} PROPERTIES DEFINE_SYMBOL "")
    else()
        qt_add_library(${target} STATIC)
    endif()
    target_sources(${target} PRIVATE ${sources})
    cr_unity_sources(${target} ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${L_LINKS})
    cr_precompile(${target} ${L_PCH})
    add_dependencies(${target} cr_source_checks)

    if(NOT L_URI)
        return()
    endif()

    foreach(f ${qml_files})
        file(RELATIVE_PATH alias ${L_DIR} ${f})
        set_source_files_properties(${f} PROPERTIES QT_RESOURCE_ALIAS ${alias})
    endforeach()
    string(REPLACE "." "/" uri_path ${L_URI})
    qt_add_qml_module(${target}
        URI ${L_URI}
        VERSION 1.0
        RESOURCE_PREFIX /
        QML_FILES ${qml_files}
        OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/qml/${uri_path}
        NO_PLUGIN
    )
    if(CR_QML_BYTECODE_ONLY)
        set_target_properties(${target} PROPERTIES QT_QMLCACHEGEN_ARGUMENTS --only-bytecode)
    endif()
    # qmlcachegen writes a C++ file per QML file that includes Qt's private QML headers: one by one
    # they cost seconds apiece, mostly those headers, so they are compiled CR_QMLCACHE_BATCH to a unit
    # (each file's code is in a namespace of its own). Our own sources stay one unit each.
    get_target_property(all_sources ${target} SOURCES)
    list(FILTER all_sources INCLUDE REGEX "/\\.rcc/qmlcache/.*_(qml|js|mjs)\\.cpp$")
    if(all_sources AND CR_QMLCACHE_BATCH GREATER 1)
        set(index 0)
        foreach(f ${all_sources})
            math(EXPR group "${index} / ${CR_QMLCACHE_BATCH}")
            set_source_files_properties(${f} PROPERTIES UNITY_GROUP qmlcache_${group})
            math(EXPR index "${index} + 1")
        endforeach()
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    endif()
    # The QML type registrar includes this layer's headers by their bare names.
    set(header_dirs "")
    foreach(f ${sources})
        get_filename_component(d ${f} DIRECTORY)
        list(APPEND header_dirs ${d})
    endforeach()
    list(REMOVE_DUPLICATES header_dirs)
    target_include_directories(${target} PRIVATE ${header_dirs})

    # cr::qml::register_<target>(): the layers below, then this module, once.
    string(REPLACE "." "_" uri_symbol ${L_URI})
    set(below_decl "")
    set(below_calls "")
    foreach(dep ${L_LINKS})
        if(NOT TARGET ${dep})
            continue()
        endif()
        get_target_property(dep_uri ${dep} CR_QML_URI)
        if(dep_uri)
            string(APPEND below_decl "void register_${dep}();\n")
            string(APPEND below_calls "    register_${dep}();\n")
        endif()
    endforeach()
    set(register_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_qml_register.cpp)
    file(CONFIGURE OUTPUT ${register_file} CONTENT
"// Generated by cmake/layers.cmake.
void qml_register_types_${uri_symbol}();
namespace cr::qml {
${below_decl}void register_${target}() {
    static bool done = false;
    if (done)
        return;
    done = true;
${below_calls}    qml_register_types_${uri_symbol}();
}
} // namespace cr::qml
")
    target_sources(${target} PRIVATE ${register_file})
    # It declares and calls a few functions: loading the layer's precompiled headers (some 250 MB in a
    # sanitized build) would cost it seconds for nothing.
    set_source_files_properties(${register_file} PROPERTIES SKIP_AUTOGEN ON SKIP_PRECOMPILE_HEADERS ON)
    set_target_properties(${target} PROPERTIES CR_QML_URI ${L_URI})
endfunction()

# The object libraries that qt_add_qml_module and qt_add_resources make for a layer hold no class of
# ours: moc has nothing to do there.
function(cr_quiet_generated_targets)
    foreach(target ${ARGN})
        foreach(suffix qmlcache resources_1 resources_2 resources_3 resources_4 resources_5)
            if(TARGET ${target}_${suffix})
                set_target_properties(${target}_${suffix} PROPERTIES AUTOMOC OFF AUTOUIC OFF)
            endif()
        endforeach()
    endforeach()
endfunction()
