# zarvo_add_managed_assembly(<target> OUTPUT <dll> SOURCES <.cs>... [REFERENCES <dll>...] [DEPENDS <targets>...] [UNSAFE])
# Compiles C# sources into a library assembly with Debian's mcs (the 4.5
# profile, the only one installed), warnings as errors.
find_program(ZARVO_MCS mcs REQUIRED)

function(zarvo_add_managed_assembly target)
  cmake_parse_arguments(A "UNSAFE" "OUTPUT" "SOURCES;REFERENCES;DEPENDS" ${ARGN})
  set(references)
  foreach(ref IN LISTS A_REFERENCES)
    list(APPEND references "-r:${ref}")
  endforeach()
  set(unsafe)
  if(A_UNSAFE)
    set(unsafe -unsafe)
  endif()
  add_custom_command(OUTPUT ${A_OUTPUT}
                     COMMAND ${ZARVO_MCS} -nologo -target:library -warnaserror+ -debug- ${unsafe} ${references}
                             -out:${A_OUTPUT} ${A_SOURCES}
                     DEPENDS ${A_SOURCES} ${A_REFERENCES} ${A_DEPENDS}
                     COMMENT "Compiling ${A_OUTPUT}"
                     VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${A_OUTPUT})
  if(A_DEPENDS)
    add_dependencies(${target} ${A_DEPENDS})
  endif()
endfunction()
