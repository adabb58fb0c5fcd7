# Shared build settings and the helpers every subsystem uses.

# The cache hashes paths under the checkout relative to the build folder and
# leaves the build folder's own path out, so a clone at any path reuses what
# another clone compiled, whatever the user's ccache.conf says.
find_program(ZARVO_CCACHE ccache)
if(ZARVO_CCACHE)
  set(ZARVO_CCACHE_LAUNCHER env "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" CCACHE_NOHASHDIR=1 ${ZARVO_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${ZARVO_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ZARVO_CCACHE_LAUNCHER})
endif()

find_program(ZARVO_MOLD mold)
if(ZARVO_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

add_compile_options(-Wall -Wextra -fno-strict-aliasing)
# Outside code built here (Box2D's source) compiles with -w and is untouched.
if(ZARVO_WERROR)
  add_compile_options(-Werror)
endif()

if(ZARVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Programs of the sanitizer build are position-dependent: a test program,
  # player or data builder then starts without relocating its million
  # pointers, about a third less processor time per start, and the tests
  # start these programs some thousands of times. Shipped builds stay PIE.
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>")
endif()
# Fuzzing: every engine library gets the fuzzer's coverage instrumentation;
# the targets under fuzz/ link the fuzzer's own main. g++ has no libFuzzer.
if(ZARVO_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(STATUS "ZARVO_FUZZ needs clang; the fuzz targets are skipped with ${CMAKE_CXX_COMPILER_ID}")
  set(ZARVO_FUZZ OFF)
endif()
if(ZARVO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZARVO_TSAN)
  # -Wno-tsan: ThreadSanitizer does not model stand-alone fences and g++ warns
  # at each one; the code never relies on a fence alone to order data.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()
if(ZARVO_SYSTEM_HEAP)
  add_compile_definitions(ZARVO_SYSTEM_HEAP=1)
endif()

find_package(Threads REQUIRED)

# Engine libraries are linked whole: subsystems register themselves from static
# initialisers (runtime initialisers, classes, internal calls), and a plain
# static link would silently drop every object file nobody names.
function(zarvo_whole_archive out)
  set(items)
  foreach(lib IN LISTS ARGN)
    if(TARGET ${lib})
      get_target_property(kind ${lib} TYPE)
      if(kind STREQUAL "STATIC_LIBRARY")
        list(APPEND items "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
        continue()
      endif()
    endif()
    list(APPEND items ${lib})
  endforeach()
  set(${out} ${items} PARENT_SCOPE)
endfunction()

# zarvo_add_library(<name> [EXCLUDE <subdir>...] [DEPS <engine libs>...] [LIBS <other libs>...])
# One static library from every source below the current folder.
function(zarvo_add_library name)
  cmake_parse_arguments(A "" "" "EXCLUDE;DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(ex IN LISTS A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${ex}/")
  endforeach()
  zarvo_whole_archive(deps ${A_DEPS})
  list(FILTER srcs EXCLUDE REGEX "\\.h$")
  if(NOT srcs)
    # Nothing compiled here yet: a header-only stand-in keeps dependents linking.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${deps} ${A_LIBS} Threads::Threads)
    return()
  endif()
  file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${name} STATIC ${srcs} ${hdrs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${deps} ${A_LIBS} Threads::Threads)
endfunction()

# zarvo_path_definitions(<target> NAME="path" ...): NAME in the target's code is
# the path, a const char*. The paths (of the checkout, the build's programs)
# are defined in one source generated for the target, and NAME is defined as
# the name of that value, declared by a generated header every source of the
# target includes first. A checkout path inside a -D value would give every
# source of the target a different compile command in each checkout, and the
# compiler cache rewrites path arguments but not a definition's text: this way
# only the generated source misses the cache in a new checkout.
function(zarvo_path_definitions target)
  set(dir ${CMAKE_BINARY_DIR}/BuildPaths/${target})
  get_target_property(generated ${target} ZARVO_BUILD_PATHS_GENERATED)
  if(NOT generated)
    file(GENERATE OUTPUT ${dir}/${target}BuildPaths.h CONTENT
         "// Generated by zarvo_path_definitions (cmake/Zarvo.cmake).\n#pragma once\n$<JOIN:$<TARGET_PROPERTY:${target},ZARVO_BUILD_PATH_DECLARATIONS>,$<SEMICOLON>\n>$<SEMICOLON>\n")
    file(GENERATE OUTPUT ${dir}/${target}BuildPaths.cpp CONTENT
         "// Generated by zarvo_path_definitions (cmake/Zarvo.cmake).\n$<GENEX_EVAL:$<JOIN:$<TARGET_PROPERTY:${target},ZARVO_BUILD_PATH_DEFINITIONS>,$<SEMICOLON>\n>>$<SEMICOLON>\n")
    target_sources(${target} PRIVATE ${dir}/${target}BuildPaths.cpp)
    target_include_directories(${target} PRIVATE ${dir})
    target_compile_options(${target} PRIVATE -include ${target}BuildPaths.h)
    set_property(TARGET ${target} PROPERTY ZARVO_BUILD_PATHS_GENERATED TRUE)
  endif()
  foreach(definition IN LISTS ARGN)
    string(FIND "${definition}" "=" at)
    if(at LESS 1)
      message(FATAL_ERROR "zarvo_path_definitions: '${definition}' is not NAME=path")
    endif()
    string(SUBSTRING "${definition}" 0 ${at} name)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${definition}" ${at} -1 value)
    string(REGEX REPLACE "^\"(.*)\"$" "\\1" value "${value}")
    # Named after the target too: a library and a program linking it may both define one name.
    string(MAKE_C_IDENTIFIER "zarvoBuildPath_${target}_${name}" variable)
    target_compile_definitions(${target} PRIVATE ${name}=${variable})
    set_property(TARGET ${target} APPEND PROPERTY ZARVO_BUILD_PATH_DECLARATIONS
                 "extern const char* const ${variable}")
    set_property(TARGET ${target} APPEND PROPERTY ZARVO_BUILD_PATH_DEFINITIONS
                 "extern const char* const ${variable} = \"${value}\"")
  endforeach()
endfunction()

# zarvo_link_engine(<target> <engine libs>...): link engine libraries whole.
function(zarvo_link_engine target)
  zarvo_whole_archive(deps ${ARGN})
  target_link_libraries(${target} PRIVATE ${deps})
endfunction()
