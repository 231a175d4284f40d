# kestrune-cli sync shows its progress on a terminal as one line rewritten in
# place, and into a pipe as one line per step.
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
if(NOT status EQUAL 0 OR NOT piped MATCHES "^workbuddy discovering 0/0\nworkbuddy parsing 0/[0-9]+\n"
   OR piped MATCHES "${esc}")
  message(FATAL_ERROR "status ${status}, not one line per step into a pipe:\n${piped}")
endif()
