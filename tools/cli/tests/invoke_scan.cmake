# `kestrune-cli invoke scan` on a copy of the WorkBuddy fixture home: the
# progress events on stderr, byte for byte, then the result on stdout; and the
# argument error of a call without `force`; and a scan without a home folder.
#
# cmake -DCLI=... -DFIXTURES=... -DWORK=... -P invoke_scan.cmake

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${FIXTURES}/workbuddy/home DESTINATION ${WORK})
set(home ${WORK}/home)
execute_process(COMMAND sqlite3 ${home}/.workbuddy/workbuddy.db
                INPUT_FILE ${FIXTURES}/workbuddy/workbuddy.sql RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "could not build workbuddy.db: ${built}")
endif()

set(env ${CMAKE_COMMAND} -E env USERPROFILE=${home} HOME=${home} APPDATA=${WORK}/appdata
        LOCALAPPDATA=${WORK}/local)

function(invoke args_json)
  execute_process(COMMAND ${env} ${CLI} invoke ${ARGN} scan ${args_json}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
  set(status "${status}" PARENT_SCOPE)
endfunction()

function(expect what actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}:\n--- got\n${actual}\n--- expected\n${expected}")
  endif()
endfunction()

invoke([[{"force":false}]])
expect("status" "${status}" "0")
set(event "event scan-progress {\"agent\":\"workbuddy\",\"phase\":")
expect("stderr" "${err}" "\
${event}\"discovering\",\"done\":0,\"total\":0}
${event}\"parsing\",\"done\":0,\"total\":3}
${event}\"parsing\",\"done\":1,\"total\":3}
${event}\"parsing\",\"done\":2,\"total\":3}
${event}\"done\",\"done\":3,\"total\":3}
")
string(REGEX REPLACE "\"elapsed_ms\":[0-9]+" "\"elapsed_ms\":N" masked "${out}")
string(REGEX REPLACE "\"fingerprint\":{\"agent\":\"workbuddy\".*}}]}" "\"fingerprint\":F}]}"
       masked "${masked}")
expect("stdout" "${masked}" "\
{\"agents\":[{\"agent\":\"workbuddy\",\"implemented\":true,\"root\":\"${home}/.workbuddy\",\
\"root_found\":true,\"app_version\":null,\"discovered\":3,\"parsed\":3,\"unchanged\":0,\
\"removed\":0,\"failures\":[],\"elapsed_ms\":N,\"fingerprint\":F}]}
")

invoke([[{}]])
expect("status of {}" "${status}" "1")
expect("stdout of {}" "${out}" "")
expect("stderr of {}" "${err}"
       "invalid args `force` for command `scan`: command scan missing required key force\n")

# No home folder: the cache given, WorkBuddy's root unknown.
set(env ${CMAKE_COMMAND} -E env --unset=USERPROFILE --unset=HOME APPDATA=${WORK}/appdata
        LOCALAPPDATA=${WORK}/local)
invoke([[{"force":false}]] --cache ${WORK}/no-home.db)
expect("status without home" "${status}" "0")
expect("stderr without home" "${err}" "${event}\"done\",\"done\":0,\"total\":0}\n")
string(REGEX REPLACE "\"elapsed_ms\":[0-9]+" "\"elapsed_ms\":N" masked "${out}")
expect("stdout without home" "${masked}" "\
{\"agents\":[{\"agent\":\"workbuddy\",\"implemented\":true,\"root\":null,\
\"root_found\":false,\"app_version\":null,\"discovered\":0,\"parsed\":0,\"unchanged\":0,\
\"removed\":0,\"failures\":[],\"elapsed_ms\":N,\"fingerprint\":null}]}
")
