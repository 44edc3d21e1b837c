# Qt Test programs for the options sheet and its pages, driven as a user would
# under the offscreen platform. Included from tests/shell/CMakeLists.txt rather
# than added as a folder of its own: Qt Test defines the test's source and
# build folders on every compile, and only programs of the same folder can
# share one precompiled header.
set(options_dir ${CMAKE_CURRENT_LIST_DIR})

add_library(korvane_options_testkit STATIC ${options_dir}/OptionsTestKit.cpp ${options_dir}/OptionsTestKit.h)
set_target_properties(korvane_options_testkit PROPERTIES AUTOMOC ON)
target_include_directories(korvane_options_testkit PUBLIC ${options_dir})
target_link_libraries(korvane_options_testkit PUBLIC korvane_shell Qt6::Test)
target_precompile_headers(korvane_options_testkit REUSE_FROM korvane_qtest_pch)
korvane_qtest_moc_alone(korvane_options_testkit)
korvane_test_code_options(korvane_options_testkit)

# One Qt Test program per *_test.cpp, run headless with a private runtime folder.
file(GLOB options_tests CONFIGURE_DEPENDS ${options_dir}/*_test.cpp)
foreach(source ${options_tests})
  get_filename_component(name ${source} NAME_WE)
  set(target options_${name})
  add_executable(${target} ${source})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  target_link_libraries(${target} PRIVATE korvane_options_testkit)
  target_precompile_headers(${target} REUSE_FROM korvane_qtest_pch)
  korvane_qtest_moc_alone(${target})
  korvane_test_code_options(${target})
  set(runtime ${CMAKE_CURRENT_BINARY_DIR}/options-runtime-${name})
  file(MAKE_DIRECTORY ${runtime})
  file(CHMOD ${runtime} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES TIMEOUT 120 LABELS shell
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${runtime}")
endforeach()

# Writes a PNG of every page into the build's screenshots folder.
add_executable(korvane-options-screenshots ${options_dir}/OptionsScreenshots.cpp)
target_link_libraries(korvane-options-screenshots PRIVATE korvane_shell)
set_target_properties(korvane-options-screenshots PROPERTIES AUTOMOC ON
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
