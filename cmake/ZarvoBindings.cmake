# zarvo_generate_bindings(CPP_OUT <var> CS_OUT <var> CPP_DIR <dir> CS_DIR <dir>
#                         DESCRIPTIONS <.bindings>... [TYPES_FROM <.cs>...] [ORDER <file>] [CALLS <file>])
# Writes <Family>.cpp into CPP_DIR and <Family>.cs into CS_DIR for each
# description (Tools/BindingGenerator); with ORDER (Bindings/InternalCallOrder)
# also the registration tables in that order, InternalCallTables.cpp, and with
# CALLS the list of every registered call for the assembly check. The output
# lists land in the two variables.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ZARVO_BINDING_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/../Tools/BindingGenerator/BindingGenerator.py)

function(zarvo_generate_bindings)
  cmake_parse_arguments(A "" "CPP_OUT;CS_OUT;CPP_DIR;CS_DIR;ORDER;CALLS" "DESCRIPTIONS;TYPES_FROM" ${ARGN})
  set(cpp)
  set(cs)
  foreach(description IN LISTS A_DESCRIPTIONS)
    get_filename_component(family ${description} NAME_WE)
    list(APPEND cpp ${A_CPP_DIR}/${family}.cpp)
    list(APPEND cs ${A_CS_DIR}/${family}.cs)
  endforeach()
  set(outputs ${cpp} ${cs})
  set(options)
  set(inputs ${A_DESCRIPTIONS} ${A_TYPES_FROM} ${ZARVO_BINDING_GENERATOR})
  if(A_ORDER)
    list(APPEND cpp ${A_CPP_DIR}/InternalCallTables.cpp)
    list(APPEND outputs ${A_CPP_DIR}/InternalCallTables.cpp)
    list(APPEND options --order ${A_ORDER})
    list(APPEND inputs ${A_ORDER})
  endif()
  if(A_CALLS)
    list(APPEND outputs ${A_CALLS})
    list(APPEND options --calls-out ${A_CALLS})
  endif()
  add_custom_command(OUTPUT ${outputs}
                     COMMAND ${Python3_EXECUTABLE} ${ZARVO_BINDING_GENERATOR} --cpp-out ${A_CPP_DIR} --cs-out ${A_CS_DIR}
                             ${options} --types-from ${A_TYPES_FROM} -- ${A_DESCRIPTIONS}
                     DEPENDS ${inputs}
                     COMMENT "Generating script bindings in ${A_CPP_DIR}"
                     VERBATIM)
  set(${A_CPP_OUT} ${cpp} PARENT_SCOPE)
  set(${A_CS_OUT} ${cs} PARENT_SCOPE)
endfunction()
