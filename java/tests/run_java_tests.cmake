# Runs the Java test driver under the JVM's JNI checks and fails on a nonzero
# exit, on any JNI warning, or when the driver's summary reports a failure.
#   cmake -DJAVA=java -DCLASSPATH=a.jar:b.jar -DLIBPATH=dir:dir -DMAIN=class
#         [-DPRELOAD=libasan.so -DASAN_OPTIONS=...] -P run_java_tests.cmake
# PRELOAD (a sanitizer build) runs the JVM with that runtime preloaded and
# those options.
foreach(v JAVA CLASSPATH LIBPATH MAIN)
  if(NOT ${v})
    message(FATAL_ERROR "run_java_tests.cmake: ${v} is not set")
  endif()
endforeach()
set(launcher "")
if(PRELOAD)
  set(launcher ${CMAKE_COMMAND} -E env "LD_PRELOAD=${PRELOAD}" "ASAN_OPTIONS=${ASAN_OPTIONS}")
endif()
execute_process(
  COMMAND ${launcher} ${JAVA} -Xcheck:jni -Djava.library.path=${LIBPATH} -cp ${CLASSPATH} ${MAIN}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message("${out}")
if(err)
  message("stderr:\n${err}")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the Java tests exited with ${rc}")
endif()
if("${out}${err}" MATCHES "WARNING")
  message(FATAL_ERROR "the JVM reported a JNI warning")
endif()
if(NOT out MATCHES "([0-9]+) passed, 0 failed")
  message(FATAL_ERROR "the Java tests did not all pass")
endif()
