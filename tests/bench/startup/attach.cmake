# For a build tree whose tests/bench/CMakeLists.txt does not include this folder: given as
# -DCMAKE_PROJECT_velmora_INCLUDE=<this file>, it reads the folder's list once the top-level list
# is done (deferred code may not add subdirectories, so the list is included instead).
set(VELMORA_STARTUP_BENCH_LIST ${CMAKE_CURRENT_LIST_DIR}/CMakeLists.txt)
function(velmora_attach_startup_bench)
  if(NOT TARGET startup_watch AND COMMAND velmora_test)
    include(${VELMORA_STARTUP_BENCH_LIST})
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL velmora_attach_startup_bench)
