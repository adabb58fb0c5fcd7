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
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # g++ calls the sized operator delete (C++14) by default and clang 14 does
  # not: the engine's operators must be the same ones under either compiler.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fsized-deallocation>)
  # The crash handler finds a frame's file and line through the address
  # ranges table, which g++ writes and clang writes only when asked.
  add_compile_options(-gdwarf-aranges)
endif()
# Outside code built here (Box2D's source) compiles with -w and is untouched.
if(ZARVO_WERROR)
  add_compile_options(-Werror)
endif()

# Fuzzing: the fuzz targets under fuzz/ link the fuzzer's own main; g++ has
# no libFuzzer. A fuzzing build is a sanitizer build whose code also carries
# the fuzzer's coverage instrumentation, so that one build serves the tests
# and the fuzz targets alike: the instrumentation's hooks are no-ops in the
# sanitizer runtime wherever no fuzzer is linked.
if(ZARVO_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(STATUS "ZARVO_FUZZ needs clang; the fuzz targets are skipped with ${CMAKE_CXX_COMPILER_ID}")
  set(ZARVO_FUZZ OFF)
endif()
if(ZARVO_FUZZ)
  set(ZARVO_SANITIZE ON)
  add_compile_options(-fsanitize=fuzzer-no-link)
  # The counters guide the fuzzer through the engine's code; the sources of
  # the benchmarks and harnesses are never what it explores, and their
  # counters cost a sixth of their compile (bench/ and fuzz/ turn them off).
  # The tests keep them: without, the linked test programs lost the address
  # table of one of their units, and the crash handler the file names there.
  set(ZARVO_NO_FUZZER_COUNTERS -fno-sanitize=fuzzer-no-link)
endif()
if(ZARVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Programs of the sanitizer build are position-dependent: a test program,
  # player or data builder then starts without relocating its million
  # pointers, about a third less processor time per start, and the tests
  # start these programs some thousands of times. Shipped builds stay PIE.
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # The code asks for AddressSanitizer by g++'s macro (poisoning, leak
    # suppressions, the crash handler's hand-over), which clang 14 does not define.
    add_compile_definitions(__SANITIZE_ADDRESS__=1)
    # The sanitizer runtime is a shared library, as g++ links it: its leak
    # check then runs after the libraries' destructors, once the GL driver has
    # stopped its threads and freed what their thread-local blocks held. The
    # static runtime checks before them and reports all of it.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
                    OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(asan_runtime_dir "${asan_runtime}" DIRECTORY)
    add_link_options(-shared-libsan -Wl,-rpath,${asan_runtime_dir})
  endif()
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

# zarvo_batch_sources(<out> <target> <sources>...): the sources a target
# compiles. In a ZARVO_UNITY build the C++ sources of each folder are compiled
# ZARVO_UNITY_BATCH_SIZE to a translation unit: each batch is a generated file
# that includes them by their path from the repository root, so a batch has the
# same text in every checkout and the compiler cache serves it in a new clone
# (CMake's own unity files name the sources by absolute path). Batches follow
# the folders, so a source added to one folder reshuffles only that folder's
# batches. C sources, sources outside the checkout (generated ones), those
# with compile options or definitions of their own and those marked with
# CMake's SKIP_UNITY_BUILD_INCLUSION (set before the target is made) stay
# alone; HEADER_FILE_ONLY ones stay out of every batch. The release build is never batched: a missing include that a batch
# hides fails there.
set(ZARVO_UNITY_BATCH_SIZE 8 CACHE STRING "C++ sources per translation unit in a ZARVO_UNITY build")
function(zarvo_batch_sources out target)
  if(NOT ZARVO_UNITY)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(alone)
  set(dirs)
  foreach(src IN LISTS ARGN)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${src}" NORMALIZE inside)
    get_source_file_property(options ${src} COMPILE_OPTIONS)
    get_source_file_property(definitions ${src} COMPILE_DEFINITIONS)
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(headerOnly ${src} HEADER_FILE_ONLY)
    if(NOT src MATCHES "\\.cpp$" OR NOT inside OR options OR definitions OR skip OR headerOnly)
      list(APPEND alone ${src})
      continue()
    endif()
    get_filename_component(dir ${src} DIRECTORY)
    string(MD5 key "${dir}")
    list(APPEND dirs ${key})
    list(APPEND "dir_${key}" ${src})
    set("dir_name_${key}" ${dir})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(result ${alone})
  set(batch_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}Batches)
  foreach(key IN LISTS dirs)
    set(group ${dir_${key}})
    list(SORT group)
    list(LENGTH group count)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} "${dir_name_${key}}")
    if(rel MATCHES "^\\.\\.")
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} "${dir_name_${key}}")
    endif()
    string(MAKE_C_IDENTIFIER "${rel}" stem)
    if(stem STREQUAL "")
      set(stem "top")
    endif()
    zarvo_write_batches(result ${batch_dir} ${stem} ${group})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# zarvo_write_batches(<result> <batch dir> <stem> <sources>...): appends to
# <result> the batches of the sources (sorted, of one folder or kind) and the
# sources themselves, marked to compile through their batch. A source inside
# the checkout is included by its path from the repository root, any other
# by its absolute path.
function(zarvo_write_batches result_var batch_dir stem)
  set(group ${ARGN})
  list(LENGTH group count)
  set(result ${${result_var}})
  # As few batches as the size allows, of even sizes: 9 sources are 5 and 4.
  math(EXPR batches "(${count} + ${ZARVO_UNITY_BATCH_SIZE} - 1) / ${ZARVO_UNITY_BATCH_SIZE}")
  math(EXPR base "${count} / ${batches}")
  math(EXPR longer "${count} % ${batches}")
  set(first 0)
  set(n 0)
  while(first LESS count)
    set(text "// Generated by zarvo_batch_sources (cmake/Zarvo.cmake).\n")
    math(EXPR last "${first} + ${base} - 1")
    if(n LESS longer)
      math(EXPR last "${last} + 1")
    endif()
    foreach(i RANGE ${first} ${last})
      list(GET group ${i} src)
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${src}" NORMALIZE inside)
      if(inside)
        file(RELATIVE_PATH rooted ${PROJECT_SOURCE_DIR} ${src})
      else()
        set(rooted ${src})
      endif()
      string(APPEND text "#include \"${rooted}\"\n")
    endforeach()
    if(first EQUAL last)
      # A batch of one is the source itself.
      list(APPEND result ${src})
    else()
      set(batch ${batch_dir}/${stem}_${n}.cpp)
      file(CONFIGURE OUTPUT ${batch} CONTENT "${text}" @ONLY)
      # g++ takes a class of an unnamed namespace in an included file for
      # one in a header, which every batched source is to it.
      set_source_files_properties(${batch} PROPERTIES COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>")
      list(APPEND result ${batch})
      # Listed for the IDE and the source's own compile rules; compiled through its batch.
      foreach(i RANGE ${first} ${last})
        list(GET group ${i} src)
        list(APPEND result ${src})
        set_source_files_properties(${src} PROPERTIES HEADER_FILE_ONLY ON)
      endforeach()
    endif()
    math(EXPR first "${last} + 1")
    math(EXPR n "${n} + 1")
  endwhile()
  set(${result_var} ${result} PARENT_SCOPE)
endfunction()

# zarvo_batch_generated_sources(<out> <target> <sources>...): generated
# sources (outside the checkout) batched like a folder's in a ZARVO_UNITY
# build. They must not clash in file-local names; they are included by
# absolute path, so another clone's compiler cache serves them only if their
# text never names the checkout.
function(zarvo_batch_generated_sources out target)
  if(NOT ZARVO_UNITY)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(group ${ARGN})
  list(SORT group)
  set(result)
  zarvo_write_batches(result ${CMAKE_CURRENT_BINARY_DIR}/${target}Batches Generated ${group})
  set(${out} ${result} PARENT_SCOPE)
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
  zarvo_batch_sources(srcs ${name} ${srcs})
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
