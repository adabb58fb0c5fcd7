# Shared build settings and the helpers every subsystem uses.

find_program(ZARVO_CCACHE ccache)
if(ZARVO_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${ZARVO_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ZARVO_CCACHE})
endif()

find_program(ZARVO_MOLD mold)
if(ZARVO_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

add_compile_options(-Wall -Wextra -fno-strict-aliasing)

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

# zarvo_link_engine(<target> <engine libs>...): link engine libraries whole.
function(zarvo_link_engine target)
  zarvo_whole_archive(deps ${ARGN})
  target_link_libraries(${target} PRIVATE ${deps})
endfunction()
