# Installs the build tree into a scratch prefix, then builds the consumer in
# CONSUMER_DIR twice (find_package(vkipcore) + vkipcore::vkipcore, and a
# plain compiler call with pkg-config's flags) and runs both programs.
# Called by the check_installed_package test with the build's settings.
foreach(v BUILD_DIR WORK_DIR CONSUMER_DIR GENERATOR C_COMPILER PKG_CONFIG)
  if(NOT ${v})
    message(FATAL_ERROR "installed_package.cmake: ${v} not given")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "${what}: ok")
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# find_package consumer.
run("configure consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run("build consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
# The imported targets carry every library: the program runs with the
# build's run path alone.
run("run consumer" ${WORK_DIR}/build/vkip_consumer)

# pkg-config consumer: the .pc file is found below the prefix and points into
# it wherever the prefix was moved.
file(GLOB_RECURSE pc_files ${prefix}/*/vkipcore.pc)
list(LENGTH pc_files n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "expected one vkipcore.pc below ${prefix}, found: ${pc_files}")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run("pkg-config" ${PKG_CONFIG} --cflags --libs vkipcore)
string(STRIP "${last_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS} ${EXE_LINKER_FLAGS}")
run("compile with pkg-config" ${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${c_flags}
    ${CONSUMER_DIR}/main.c -o ${WORK_DIR}/vkip_consumer_pc ${pc_flags})
get_filename_component(lib_dir ${pc_dir} DIRECTORY)
run("run pkg-config consumer" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib_dir}
    ${WORK_DIR}/vkip_consumer_pc)
