# What the Windows programs need beside them to start: the compiler's runtime DLLs and, for the
# Qt programs, Qt's DLLs and plugins. They are copied into the one folder the programs are built
# in, so that the tests run there under Wine as the program runs from its unpacked zip, and the
# zip takes its files from there.

# The compiler's own runtime: libstdc++, libgcc's unwinder and winpthreads (posix thread model).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE stdcxx_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_s_seh-1.dll
                OUTPUT_VARIABLE gcc_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
find_file(TALLYSPOT_WINPTHREAD_DLL libwinpthread-1.dll
          PATHS /usr/${TALLYSPOT_MINGW}/lib NO_DEFAULT_PATH REQUIRED)
set(TALLYSPOT_COMPILER_RUNTIME ${stdcxx_dll} ${gcc_dll} ${TALLYSPOT_WINPTHREAD_DLL})
foreach(dll ${TALLYSPOT_COMPILER_RUNTIME})
  if(NOT EXISTS ${dll})
    message(FATAL_ERROR "The compiler's runtime ${dll} is missing")
  endif()
endforeach()
file(COPY ${TALLYSPOT_COMPILER_RUNTIME} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})

# tallyspot_copy_qt_runtime(): Qt's DLLs and the plugins the program loads (the Windows
# platform, its styles, the icon reader), and the ones only the tests use (Qt Test, the
# offscreen platform). Qt looks for plugins in folders beside the program, so no qt.conf.
function(tallyspot_copy_qt_runtime)
  get_target_property(core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
  get_filename_component(qt_bin ${core_dll} DIRECTORY)
  get_filename_component(qt_prefix ${qt_bin} DIRECTORY)
  set(out ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  file(COPY ${qt_bin}/Qt6Core.dll ${qt_bin}/Qt6Gui.dll ${qt_bin}/Qt6Widgets.dll
            ${qt_bin}/Qt6Test.dll DESTINATION ${out})
  file(COPY ${qt_prefix}/plugins/platforms/qwindows.dll ${qt_prefix}/plugins/platforms/qoffscreen.dll
       DESTINATION ${out}/platforms)
  file(COPY ${qt_prefix}/plugins/styles/qwindowsvistastyle.dll DESTINATION ${out}/styles)
  file(COPY ${qt_prefix}/plugins/imageformats/qico.dll DESTINATION ${out}/imageformats)
endfunction()
