# The GL loader is generated into the build tree from the generator's own
# bundled registry (--reproducible keeps it offline and byte-stable).
find_program(GLAD_EXECUTABLE glad REQUIRED)

# tarvido_glad_library(<target> <folder under the build tree> [generator options...])
# generates the GL 3.3 core loader once into the folder and makes a static
# library of it.
function(tarvido_glad_library target folder)
  set(out ${CMAKE_BINARY_DIR}/${folder})
  if(NOT EXISTS ${out}/src/gl.c)
    execute_process(
      COMMAND ${GLAD_EXECUTABLE} --quiet --reproducible --api gl:core=3.3 --extensions= --out-path ${out} c ${ARGN}
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT EXISTS ${out}/src/gl.c)
      message(FATAL_ERROR "glad failed to generate the GL loader ${target}")
    endif()
  endif()
  add_library(${target} STATIC ${out}/src/gl.c)
  target_include_directories(${target} PUBLIC ${out}/include)
endfunction()

# The loader of the plugin, its test hosts and the test support.
tarvido_glad_library(tarvido_glad glad)

# The same loader in the generator's debug variant, whose entry points call a
# hook before and after every GL call, is made where it is needed: only the
# test build of the plugin that records its GL calls (tests/stallcheck) links
# it, with tarvido_glad_library(tarvido_glad_debug glad-debug --debug); the
# plugin never does.
