# Fails the build when the worker program needs a library its check must not load (run after the
# worker is linked statically against the layers: -DPROGRAM=<file> -DOBJDUMP=<objdump>).
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE code)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "objdump could not read ${PROGRAM}")
endif()
foreach(lib Qt6Network Qt6Gui Qt6Quick Qt6WebEngine libcrypto libcurl)
    if(dump MATCHES "NEEDED[ \t]+[^\n]*${lib}")
        message(FATAL_ERROR "${PROGRAM} needs ${lib}: a unit of the core layer that the worker's check "
            "links also holds code of the API client or the engine (see SKIP_UNITY_BUILD_INCLUSION in "
            "src/CMakeLists.txt; linking with -Wl,--why-extract=<file> shows which unit pulled it in)")
    endif()
endforeach()
