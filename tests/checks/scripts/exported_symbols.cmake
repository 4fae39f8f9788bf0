# Reads the dynamic symbol table of LIBRARY (with NM) and fails on any
# defined symbol outside the library's exported families, whatever its type
# (text, data, weak, unique): a standard-library template instantiated with
# default visibility is stray too, and a unique one keeps dlclose from
# unloading the library. Also fails when the
# module load hook is missing, which is what a lost export macro looks like,
# or when a name of the REQUIRED file (one a line, # comments) is not
# exported.
#   cmake -DLIBRARY=libvkipcore.so -DNM=nm [-DREQUIRED=names.txt] -P exported_symbols.cmake
cmake_policy(SET CMP0057 NEW)
if(NOT LIBRARY OR NOT NM)
  message(FATAL_ERROR "usage: cmake -DLIBRARY=<lib> -DNM=<nm> -P exported_symbols.cmake")
endif()
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE table ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${err}")
endif()

set(families "^(V_.+|clr_.+|SegmentMatching_.+|UnStructuredField_.+|IsRectsAligned|InvertBitmapData|CleanUpInBetweenNoises|VEXA_Load|JNI_OnLoad|Java_vexakit_imageprocessing_core_vkipcore_.+)$")
# Symbols the linker makes.
set(toolchain "^(_init|_fini|_edata|_end|__bss_start)$")

string(REPLACE "\n" ";" lines "${table}")
set(stray "")
set(names "")
set(exported 0)
set(have_load FALSE)
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; every type letter counts.
  if(NOT line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
    continue()
  endif()
  string(REGEX REPLACE "@.*$" "" name "${CMAKE_MATCH_1}")
  if(name MATCHES "${families}")
    math(EXPR exported "${exported} + 1")
    list(APPEND names "${name}")
    if(name STREQUAL "VEXA_Load")
      set(have_load TRUE)
    endif()
  elseif(NOT name MATCHES "${toolchain}")
    list(APPEND stray "${name}")
  endif()
endforeach()

if(stray)
  list(LENGTH stray n)
  list(JOIN stray "\n  " shown)
  message(FATAL_ERROR "${LIBRARY} exports ${n} symbol(s) outside the library's families "
          "(declare entry points with VKIP_API, keep everything else hidden):\n  ${shown}")
endif()
if(NOT have_load)
  message(FATAL_ERROR "${LIBRARY} does not export VEXA_Load: is the export macro in force?")
endif()
if(REQUIRED)
  file(STRINGS "${REQUIRED}" wanted REGEX "^[^#]")
  set(missing "")
  foreach(w IN LISTS wanted)
    string(STRIP "${w}" w)
    if(w AND NOT w IN_LIST names)
      list(APPEND missing "${w}")
    endif()
  endforeach()
  if(missing)
    list(LENGTH missing n)
    list(JOIN missing "\n  " shown)
    message(FATAL_ERROR "${LIBRARY} lacks ${n} required export(s) listed in ${REQUIRED}:\n  ${shown}")
  endif()
  list(LENGTH wanted nwanted)
  message(STATUS "${LIBRARY}: all ${nwanted} required export(s) present")
endif()
message(STATUS "${LIBRARY}: ${exported} exported entry point(s), none outside the families")
