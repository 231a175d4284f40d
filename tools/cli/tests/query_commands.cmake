# Synchronises a copy of the WorkBuddy fixture home into a new cache and asks
# it the page's query commands through `invoke`: each answers JSON of its own
# shape, and the task and turn named by the lists answer their details.
#   -DCLI=<kestrune-cli> -DHOME_FIXTURE=<fixture home> -DWORK=<scratch folder>
file(REMOVE_RECURSE "${WORK}")
file(COPY "${HOME_FIXTURE}/" DESTINATION "${WORK}/home")
set(ENV{USERPROFILE} "${WORK}/home")
set(ENV{LOCALAPPDATA} "${WORK}/local")
set(cache "${WORK}/kestrune.db")

function(run out_var)
  execute_process(COMMAND "${CLI}" ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: status ${status}\n${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

function(expect text regex what)
  if(NOT text MATCHES "${regex}")
    message(FATAL_ERROR "${what}:\n${text}\ndoes not match:\n${regex}")
  endif()
endfunction()

run(report sync --cache "${cache}" --agent workbuddy)
expect("${report}" "\"parsed\":[1-9]" "sync")

run(overview invoke --cache "${cache}" overview [=[{"filter":{}}]=])
expect("${overview}" "^{\"sessions\":[1-9][0-9]*,\"turns\":[1-9][0-9]*,.*\"sources\":{\"active_time\":\"inferred\",.*}}\n$" "overview")

run(tasks invoke --cache "${cache}" tasks [=[{"filter":{},"limit":200}]=])
expect("${tasks}" "^\\[{\"session_rowid\":[0-9]+,\"session_id\":\"[^\"]+\",\"session_kind\":\"main\"," "tasks")
string(REGEX MATCH "^\\[{\"session_rowid\":([0-9]+)," _ "${tasks}")
set(session "${CMAKE_MATCH_1}")

run(turns invoke --cache "${cache}" turns [=[{"filter":{},"limit":200}]=])
expect("${turns}" "^\\[{\"id\":[0-9]+,\"session_rowid\":[0-9]+,.*\"steps\":\\[\\]," "turns")
string(REGEX MATCH "^\\[{\"id\":([0-9]+)," _ "${turns}")
set(turn "${CMAKE_MATCH_1}")

run(task invoke --cache "${cache}" task "{\"sessionRowid\":${session}}")
expect("${task}" "^{\"session_rowid\":${session},.*\"tool_stats\":{.*\"turns\":\\[{\"id\":" "task")

run(detail invoke --cache "${cache}" turn "{\"id\":${turn}}")
expect("${detail}" "^{\"id\":${turn},.*\"session_cost\":.*\"session_context_tokens\":" "turn")

run(none invoke --cache "${cache}" turn [=[{"id":0}]=])
expect("${none}" "^null\n$" "turn 0")
