# Renders the manual page as `man` does, with every groff warning on, and
# fails on any warning or error. Run with -DGROFF=... -DPAGE=... -P.
if(NOT EXISTS "${GROFF}")
  message(FATAL_ERROR "groff is not installed (package groff-base)")
endif()
# -P-cbou: plain text without bold or underlining, so headings can be found.
execute_process(COMMAND "${GROFF}" -man -Tutf8 -ww -P-cbou "${PAGE}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE rendered ERROR_VARIABLE warnings)
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff (status ${rc}):\n${warnings}")
endif()
foreach(section NAME SYNOPSIS DESCRIPTION OPTIONS DRIVES "EXIT STATUS" ENVIRONMENT FILES EXAMPLES)
  string(FIND "${rendered}" "\n${section}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the rendered page has no section ${section}")
  endif()
endforeach()
