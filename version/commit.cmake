# Writes OUT, the definition of version::Commit(): the commit of SOURCE_DIR's checkout, as 40
# lower-case hexadecimal digits followed by "+" (40 zeros outside a git checkout). Run at every
# build; OUT is rewritten only when the text changes, so nothing is rebuilt for nothing.
execute_process(
  COMMAND git rev-parse --verify HEAD
  WORKING_DIRECTORY ${SOURCE_DIR}
  OUTPUT_VARIABLE commit
  RESULT_VARIABLE result
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET)
if(NOT result EQUAL 0 OR NOT commit MATCHES "^[0-9a-f]+$")
  set(commit "0000000000000000000000000000000000000000")
endif()
set(text "// Written by version/commit.cmake at build time.\n#include \"version/version.h\"\n\nnamespace version {\nstd::string_view Commit() { return \"${commit}+\"; }\n}  // namespace version\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUT} "${text}")
endif()
