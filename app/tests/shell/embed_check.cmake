# Runs the embedding tool twice over one folder and fails unless both outputs
# are byte for byte the same.
file(MAKE_DIRECTORY ${OUT})
foreach(run 1 2)
  execute_process(COMMAND ${TOOL} ${DIST} ${OUT}/run${run}.cpp fixture_assets RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "embed_assets failed: ${rc}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/run1.cpp ${OUT}/run2.cpp
                RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "two runs gave different tables")
endif()
