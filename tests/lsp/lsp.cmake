# The language server's tests: its unit tests, its protocol byte for byte through the program,
# its position conversions against python's codecs, and two real clients (vscode-jsonrpc under
# node, neovim).
file(GLOB VESK_LSP_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/lsp/*_test.cpp)
add_executable(vesk_lsp_tests ${VESK_LSP_TEST_SOURCES})
target_include_directories(vesk_lsp_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vesk_lsp_tests PRIVATE vesk_lsp ${VESK_GTEST_LIBS})
if(NOT MSVC)
  target_compile_options(vesk_lsp_tests PRIVATE -O0)
endif()
if(CMAKE_CROSSCOMPILING)
  add_test(NAME lsp/unit COMMAND vesk_lsp_tests)
  set_tests_properties(lsp/unit PROPERTIES LABELS unit TIMEOUT 300 ENVIRONMENT "${VESK_TEST_ENV}")
else()
  gtest_discover_tests(vesk_lsp_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 300 ENVIRONMENT "${VESK_TEST_ENV}")
endif()
# The program's protocol byte for byte (a sample of the cases under wine).
if(CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME lsp/protocol COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/lsp/protocol.py --version ${PROJECT_VERSION}
    --sample ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:vesk-lsp>)
  set_tests_properties(lsp/protocol PROPERTIES LABELS e2e TIMEOUT 300 ENVIRONMENT "${VESK_TEST_ENV}")
elseif(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME lsp/protocol COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/lsp/protocol.py --version ${PROJECT_VERSION}
    $<TARGET_FILE:vesk-lsp>)
  set_tests_properties(lsp/protocol PROPERTIES LABELS e2e TIMEOUT 300 ENVIRONMENT "${VESK_TEST_ENV}")
  # The position conversions against python's codecs (--texts N runs more).
  add_executable(vesk_lsp_positions ${CMAKE_CURRENT_SOURCE_DIR}/lsp/positions_tool.cpp)
  target_link_libraries(vesk_lsp_positions PRIVATE vesk_lsp)
  add_test(NAME lsp/positions_oracle
    COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/lsp/positions_oracle.py $<TARGET_FILE:vesk_lsp_positions>)
  set_tests_properties(lsp/positions_oracle PROPERTIES LABELS e2e TIMEOUT 300 ENVIRONMENT "${VESK_TEST_ENV}")
endif()
# Two real clients: vscode-jsonrpc under node (the packages of tests/lsp, installed by npm ci),
# and neovim's own.
if(NOT CMAKE_CROSSCOMPILING)
  find_program(VESK_NODE node)
  if(VESK_NODE)
    add_test(NAME lsp/node_client COMMAND ${VESK_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/lsp/client.js $<TARGET_FILE:vesk-lsp>
      ${PROJECT_VERSION})
    set_tests_properties(lsp/node_client PROPERTIES LABELS e2e TIMEOUT 300 SKIP_RETURN_CODE 77 ENVIRONMENT "${VESK_TEST_ENV}")
  else()
    vesk_missing_tool_test(lsp/node_client node)
  endif()
  find_program(VESK_NVIM nvim)
  if(VESK_NVIM)
    add_test(NAME lsp/nvim_client COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/lsp/nvim_client.py ${VESK_NVIM}
      $<TARGET_FILE:vesk-lsp> ${PROJECT_VERSION})
    set_tests_properties(lsp/nvim_client PROPERTIES LABELS e2e TIMEOUT 300 ENVIRONMENT "${VESK_TEST_ENV}")
  else()
    vesk_missing_tool_test(lsp/nvim_client nvim)
  endif()
endif()
