# Compiles tests/unit/format_pattern_calls.cpp once as written, which must work,
# and once per case of a pattern that does not fit its arguments, which must
# fail with the compiler naming the rule broken: the function of
# text::format_check that a check reached, which g++ and clang++ both name in
# "call to non-constexpr function"; a pattern not known when the program is
# built is refused as not being a constant expression.
# cmake -DCOMPILER=<c++> -DSOURCE_DIR=<src> -DCALLS=<format_pattern_calls.cpp> -P check_format_patterns.cmake
set(reached "non-[^ ]*constexpr[^ ]* function [^\n]*")
set(expected
  "theFormatHasMoreVerbsThanArguments"
  "theFormatHasMoreArgumentsThanVerbs"
  "percentDTakesAnInteger"
  "percentSAndPercentQTakeText"
  "aPercentSignMustStartAVerbOrPercentPercent"
  "theFormatHasMoreVerbsThanArguments"
  "theFormatHasMoreArgumentsThanVerbs"
  "percentDTakesAnInteger"
  "constant expression")

function(compile_calls result output)
  execute_process(
    COMMAND "${COMPILER}" -std=c++20 -fsyntax-only "-I${SOURCE_DIR}" ${ARGN} "${CALLS}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result} "${status}" PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

compile_calls(status output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the calls made right did not compile:\n${output}")
endif()

set(failures 0)
set(case 0)
foreach(rule IN LISTS expected)
  math(EXPR case "${case} + 1")
  compile_calls(status output "-DFORMAT_CASE=${case}")
  if(status EQUAL 0)
    message(SEND_ERROR "case ${case} compiled; it must fail with ${rule}")
    math(EXPR failures "${failures} + 1")
  elseif(NOT (output MATCHES "${reached}${rule}" OR (rule STREQUAL "constant expression" AND output MATCHES "${rule}")))
    message(SEND_ERROR "case ${case} failed without naming ${rule}:\n${output}")
    math(EXPR failures "${failures} + 1")
  else()
    message(STATUS "case ${case}: refused, naming ${rule}")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of ${case} cases did not fail as they must")
endif()
