# cmake -DDIR=<zorv folder> -P check_includes.cmake
# Fails when a file of the folder includes a project header outside base/, sqlbuilder/ and
# zorv/ (the bus records in vesk/api/ above all).
file(GLOB files ${DIR}/*.h ${DIR}/*.cpp)
set(faults "")
foreach(f IN LISTS files)
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    if(NOT header MATCHES "^(base|sqlbuilder|zorv)/")
      get_filename_component(name ${f} NAME)
      string(APPEND faults "\n  zorv/${name} includes \"${header}\"")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "The mapper must not include headers above it:${faults}")
endif()
