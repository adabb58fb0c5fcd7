# Box2D 2.4.1, built here from Debian's source package with the project's patch
# (external/patches/README.md) and the project's compilers, warnings off and
# sanitizers on like every engine library. scripts/install-deps.sh fetches the
# source into external/box2d-2.4.1; the patched copy lives in the build folder
# and is made again when the patch changes.
set(ZARVO_BOX2D_SOURCE ${PROJECT_SOURCE_DIR}/external/box2d-2.4.1)
set(ZARVO_BOX2D_PATCH ${PROJECT_SOURCE_DIR}/external/patches/box2d-2.4.1-runtime-tuning.patch)
if(NOT EXISTS ${ZARVO_BOX2D_SOURCE}/include/box2d/box2d.h)
  message(FATAL_ERROR "Box2D 2.4.1's source is missing (${ZARVO_BOX2D_SOURCE}). "
                      "Run scripts/install-deps.sh: it fetches it from Debian's archive with apt-get source.")
endif()
set(patched ${PROJECT_BINARY_DIR}/external/box2d-2.4.1)
file(SHA256 ${ZARVO_BOX2D_PATCH} patch_hash)
set(stamp_text "")
if(EXISTS ${patched}/zarvo-patch.stamp)
  file(READ ${patched}/zarvo-patch.stamp stamp_text)
endif()
if(NOT stamp_text STREQUAL patch_hash)
  find_program(ZARVO_PATCH_PROGRAM patch REQUIRED)
  file(REMOVE_RECURSE ${patched})
  file(COPY ${ZARVO_BOX2D_SOURCE}/include ${ZARVO_BOX2D_SOURCE}/src DESTINATION ${patched})
  execute_process(COMMAND ${ZARVO_PATCH_PROGRAM} -p1 -s -i ${ZARVO_BOX2D_PATCH}
                  WORKING_DIRECTORY ${patched} RESULT_VARIABLE patch_result)
  if(NOT patch_result EQUAL 0)
    message(FATAL_ERROR "The Box2D patch ${ZARVO_BOX2D_PATCH} does not apply to ${ZARVO_BOX2D_SOURCE}")
  endif()
  file(WRITE ${patched}/zarvo-patch.stamp ${patch_hash})
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZARVO_BOX2D_PATCH})
file(GLOB_RECURSE box2d_sources ${patched}/src/*.cpp)
zarvo_batch_sources(box2d_sources box2d ${box2d_sources})
add_library(box2d STATIC ${box2d_sources})
# The batches name their sources from the checkout's root.
target_include_directories(box2d SYSTEM PUBLIC ${patched}/include PRIVATE ${patched}/src ${PROJECT_SOURCE_DIR})
# Box2D 2.4.1's b2Joint::Destroy reads the joint's type after running its
# destructor; the dynamic-type check would stop every joint's destruction.
target_compile_options(box2d PRIVATE -w -fno-sanitize=vptr)
