# Run as a script: cmake -DCHECK=<layout_check.cmake> -DSCRATCH=<dir> -DSUBMODELS=<folders> -P layout_check_test.cmake
# The include check must fail on a tree whose sub-model folders include each
# other, in either include form, and name each such include; a system header
# is no folder.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${SCRATCH}")
file(WRITE "${SCRATCH}/soil/crossing.cpp" "#include \"overland/surfrout.h\"\n#include \"framework/grid_files.h\"\n")
file(WRITE "${SCRATCH}/tests/meteo/angle_test.cpp" "#include <gtest/gtest.h>\n#include <soil/unsatzon.h>\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${SCRATCH} "-DSUBMODELS=${SUBMODELS}" -P ${CHECK}
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(result EQUAL 0)
  message(FATAL_ERROR "the include check passed a tree with crossing includes")
endif()
foreach(expected "soil/crossing.cpp: #include \"overland/surfrout.h\"" "tests/meteo/angle_test.cpp: #include <soil/unsatzon.h>")
  string(FIND "${errors}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the include check did not name ${expected}:\n${errors}")
  endif()
endforeach()
foreach(unexpected "gtest" "grid_files")
  string(FIND "${errors}" "${unexpected}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the include check refused an allowed include (${unexpected}):\n${errors}")
  endif()
endforeach()
