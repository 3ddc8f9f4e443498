# The GL loader is generated into the build tree from the generator's own
# bundled registry (--reproducible keeps it offline and byte-stable).
find_program(GLAD_EXECUTABLE glad REQUIRED)
set(GLAD_OUT ${CMAKE_BINARY_DIR}/glad)
if(NOT EXISTS ${GLAD_OUT}/src/gl.c)
  execute_process(
    COMMAND ${GLAD_EXECUTABLE} --quiet --reproducible --api gl:core=3.3 --extensions= --out-path ${GLAD_OUT} c
    RESULT_VARIABLE GLAD_RESULT)
  if(NOT GLAD_RESULT EQUAL 0 OR NOT EXISTS ${GLAD_OUT}/src/gl.c)
    message(FATAL_ERROR "glad failed to generate the GL loader")
  endif()
endif()
add_library(tarvido_glad STATIC ${GLAD_OUT}/src/gl.c)
target_include_directories(tarvido_glad PUBLIC ${GLAD_OUT}/include)

# The same loader in the generator's debug variant, whose entry points call a
# hook before and after every GL call. Only the test build of the plugin that
# records its GL calls (tests/stallcheck) links it; the plugin never does.
function(tarvido_glad_debug_library)
  set(out ${CMAKE_BINARY_DIR}/glad-debug)
  if(NOT EXISTS ${out}/src/gl.c)
    execute_process(
      COMMAND ${GLAD_EXECUTABLE} --quiet --reproducible --api gl:core=3.3 --extensions= --out-path ${out} c --debug
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT EXISTS ${out}/src/gl.c)
      message(FATAL_ERROR "glad failed to generate the debug GL loader")
    endif()
  endif()
  add_library(tarvido_glad_debug STATIC ${out}/src/gl.c)
  target_include_directories(tarvido_glad_debug PUBLIC ${out}/include)
endfunction()
