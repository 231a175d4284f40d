# kestrune-cli sync shows its progress on a terminal as one line rewritten in
# place; into a pipe as a log wants it, a line at each step of an agent and
# between them at most one every few seconds (a sync of the fixture's files
# takes less), and with --every-file one line per file.
#   -DCLI=<kestrune-cli> -DSCRIPT=<util-linux script> -DHOME_FIXTURE=<folder> -DWORK=<folder>
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${HOME_FIXTURE}/" DESTINATION "${WORK}/home")
set(ENV{USERPROFILE} "${WORK}/home")
set(ENV{LOCALAPPDATA} "${WORK}/local")
string(ASCII 27 esc)

# `script` gives the command a terminal and records what it wrote there.
execute_process(
  COMMAND "${SCRIPT}" -qec "'${CLI}' sync --cache '${WORK}/tty.db' --agent workbuddy >/dev/null"
          "${WORK}/typescript"
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
file(READ "${WORK}/typescript" tty)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "status ${status} on a terminal:\n${tty}")
endif()
if(NOT tty MATCHES "\r${esc}\\[Kworkbuddy  [0-9]+/[0-9]+ files" OR tty MATCHES "workbuddy parsing")
  message(FATAL_ERROR "not one line in place on a terminal:\n${tty}")
endif()

execute_process(COMMAND "${CLI}" sync --cache "${WORK}/pipe.db" --agent workbuddy
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE piped)
# (A failed MATCHES clears the CMAKE_MATCH_ variables: the escape is looked
# for first.)
if(NOT status EQUAL 0 OR piped MATCHES "${esc}" OR NOT piped MATCHES
   "^workbuddy discovering 0/0\nworkbuddy parsing 0/([0-9]+)\nworkbuddy done ([0-9]+)/([0-9]+)\n$"
   OR NOT CMAKE_MATCH_1 EQUAL CMAKE_MATCH_3 OR NOT CMAKE_MATCH_2 EQUAL CMAKE_MATCH_3
   OR CMAKE_MATCH_3 LESS 2)
  message(FATAL_ERROR "status ${status}, not one line per step of the agent into a pipe:\n${piped}")
endif()
set(files ${CMAKE_MATCH_3})

execute_process(COMMAND "${CLI}" sync --cache "${WORK}/every.db" --agent workbuddy --every-file
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE piped)
set(want "workbuddy discovering 0/0\n")
foreach(n RANGE 0 ${files})
  if(n EQUAL files)
    string(APPEND want "workbuddy done ${n}/${files}\n")
  else()
    string(APPEND want "workbuddy parsing ${n}/${files}\n")
  endif()
endforeach()
if(NOT status EQUAL 0 OR NOT piped STREQUAL want)
  message(FATAL_ERROR "status ${status}, not one line per file with --every-file:\n${piped}")
endif()
