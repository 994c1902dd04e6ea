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
