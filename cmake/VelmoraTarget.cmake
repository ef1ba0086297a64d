# Settings shared by every target of our own: include root, warnings as errors, sanitizers.
set(VELMORA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough -Werror)

set(VELMORA_SANITIZER_FLAGS "")
if(VELMORA_SANITIZE)
  set(VELMORA_SANITIZER_FLAGS -fsanitize=${VELMORA_SANITIZE} -fno-omit-frame-pointer
      -fno-sanitize-recover=all)
endif()

# The fuzzing build compiles the libraries its target links with clang and libFuzzer's coverage.
# GCC 12's <expected> asks for the concepts level that clang 16 implements but does not announce
# yet; the fuzzing build announces it.
set(VELMORA_FUZZ_FLAGS "")
if(VELMORA_FUZZ)
  set(VELMORA_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  set(VELMORA_FUZZ_FLAGS -fsanitize=fuzzer-no-link -g -O1 -D__cpp_concepts=202002L
      -Wno-macro-redefined)
endif()

function(velmora_target target)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${VELMORA_WARNINGS} ${VELMORA_SANITIZER_FLAGS}
                         ${VELMORA_FUZZ_FLAGS})
  target_link_options(${target} PRIVATE ${VELMORA_SANITIZER_FLAGS})
  target_link_libraries(${target} PUBLIC velmora_build_info fmt::fmt)
endfunction()

# A library whose sources are every .cpp of its folder (add files without editing this list).
function(velmora_folder_library target)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${ARGN})
  add_library(${target} STATIC ${sources})
  velmora_target(${target})
endfunction()
