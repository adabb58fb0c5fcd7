# Registers a GoogleTest executable's tests with CTest (run in script mode,
# before the tests, whenever the executable or its rules changed).
#
# Most suites are one CTest test each: a process per case made start-up (the
# sanitizers' runtime, the scripting runtime, the engine's start) most of the
# run's cost, while the cases themselves take milliseconds. GoogleTest's own
# output still names every case and marks the one that failed. Suites whose
# name matches PER_CASE stay one CTest test per case: the end-to-end suites,
# whose cases each start a player and run long enough to be worth running in
# parallel, and the suites whose cases need a process of their own.
#
# Every test runs with one shader cache of the OpenGL driver for the whole
# build (SHADER_CACHE_DIR): the players of different tests compile the same
# built-in shaders, which was a sixth of a rendering test's processor time,
# and the tests that give a player a cache folder of its own would otherwise
# give the driver one too.
#
#   cmake -D EXECUTABLE=... -D CTEST_FILE=... -D PER_CASE=<regex> -D LABELS=<list>
#         -D TIMEOUT=<seconds> -D WORKING_DIR=... -D SHADER_CACHE_DIR=... -P RegisterTests.cmake

execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKING_DIR}"
                TIMEOUT 120
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE listing_errors
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${EXECUTABLE} failed (${result}):\n${listing}${listing_errors}")
endif()

# CMake's list syntax must not see the listing's brackets and semicolons:
# the names themselves never hold them, and the "# GetParam() = ..." comments
# after them are dropped before they are split.
string(REGEX REPLACE "[ \t]+#[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

function(quote out value)
  set(${out} "[==[${value}]==]" PARENT_SCOPE)
endfunction()

set(script "")
set(suite "")
set(count 0)
quote(exe "${EXECUTABLE}")
quote(dir "${WORKING_DIR}")
quote(labels "${LABELS}")
quote(environment "MESA_SHADER_CACHE_DIR=${SHADER_CACHE_DIR}")

macro(add_one name filter)
  quote(qname "${name}")
  quote(qfilter "--gtest_filter=${filter}")
  string(APPEND script "add_test(${qname} ${exe} ${qfilter})\n"
                       "set_tests_properties(${qname} PROPERTIES WORKING_DIRECTORY ${dir} LABELS ${labels}")
  if(SHADER_CACHE_DIR)
    string(APPEND script " ENVIRONMENT ${environment}")
  endif()
  if(TIMEOUT)
    string(APPEND script " TIMEOUT ${TIMEOUT}")
  endif()
  string(APPEND script ")\n")
  math(EXPR count "${count} + 1")
endmacro()

foreach(line IN LISTS lines)
  if(line STREQUAL "" OR line MATCHES "^Running main\\(\\)")
    continue()
  endif()
  if(NOT line MATCHES "^ ")
    string(REGEX REPLACE "\\.$" "" suite "${line}")
    # GoogleTest skips disabled suites and cases itself; per case they are
    # registered as disabled, as GoogleTest's own registration does.
    if(PER_CASE AND suite MATCHES "${PER_CASE}")
      set(per_case TRUE)
    else()
      set(per_case FALSE)
      add_one("${suite}.*" "${suite}.*")
    endif()
  elseif(per_case)
    string(STRIP "${line}" case)
    add_one("${suite}.${case}" "${suite}.${case}")
    string(APPEND script "set_tests_properties(${qname} PROPERTIES SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
    if(suite MATCHES "^DISABLED_" OR case MATCHES "^DISABLED_")
      string(APPEND script "set_tests_properties(${qname} PROPERTIES DISABLED TRUE)\n")
    endif()
  endif()
endforeach()

file(WRITE "${CTEST_FILE}" "${script}")
