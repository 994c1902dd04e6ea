# A test whose tool is missing: under CI (VESK_CI set, as .ci/run sets it) it fails, for .ci/run
# installs every tool; elsewhere it is skipped with one line naming the tool. Tools written in
# Python do the same through tests/tools/skip.py.
function(vesk_missing_tool_test name tool)
  if(DEFINED ENV{VESK_CI})
    add_test(NAME ${name} COMMAND sh -c "echo '${tool} not installed, though VESK_CI is set: .ci/run installs it'; exit 1")
  else()
    add_test(NAME ${name} COMMAND sh -c "echo 'skipped: ${tool} not installed'; exit 77")
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endfunction()
