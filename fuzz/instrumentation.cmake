# Compiler flags for the fuzzing build, applied to every library so coverage reaches the
# product code. clang uses -fsanitize=fuzzer; g++ gets the same from its basic-block hook,
# clang's libFuzzer runtime and coverage_shim.cpp.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  include(CheckCXXSourceCompiles)
  check_cxx_source_compiles("
    #include <expected>
    #include <string>
    std::expected<int, std::string> f() { return std::unexpected(std::string(\"x\")); }
    int main() { return f().has_value(); }" LANTERNFIG_CLANG_HAS_EXPECTED)
  if(NOT LANTERNFIG_CLANG_HAS_EXPECTED)
    message(FATAL_ERROR "This clang cannot compile std::expected from this C++ library (clang 14 "
      "lacks conditionally trivial special members). Configure the fuzzing build with g++, the "
      "default: it links clang's libFuzzer runtime.")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
  set(LANTERNFIG_FUZZ_LINK -fsanitize=fuzzer)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  find_program(LANTERNFIG_CLANG NAMES clang clang-14 REQUIRED)
  find_program(LANTERNFIG_OBJCOPY NAMES objcopy REQUIRED)
  execute_process(COMMAND ${LANTERNFIG_CLANG} -print-resource-dir OUTPUT_VARIABLE clang_resources
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  find_file(LANTERNFIG_LIBFUZZER libclang_rt.fuzzer-x86_64.a PATHS ${clang_resources}/lib/linux
    NO_DEFAULT_PATH REQUIRED)
  add_compile_options(-fsanitize=address,undefined -fsanitize-coverage=trace-pc,trace-cmp
    -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
  # The runtime's own trace-pc only reports that it is unsupported; the shim's must win.
  set(LANTERNFIG_FUZZ_RUNTIME ${CMAKE_BINARY_DIR}/libfuzzer-runtime.a)
  add_custom_command(OUTPUT ${LANTERNFIG_FUZZ_RUNTIME}
    COMMAND ${LANTERNFIG_OBJCOPY} --weaken-symbol=__sanitizer_cov_trace_pc ${LANTERNFIG_LIBFUZZER}
      ${LANTERNFIG_FUZZ_RUNTIME}
    DEPENDS ${LANTERNFIG_LIBFUZZER} VERBATIM)
  add_custom_target(lf_fuzz_runtime DEPENDS ${LANTERNFIG_FUZZ_RUNTIME})
else()
  message(FATAL_ERROR "The fuzzing build needs clang or g++")
endif()
