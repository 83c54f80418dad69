# loomwick_rules_database(<target> OUTPUT <db> ROWS <sql> [BEFORE <command>...] [DEPENDS <file>...]
#                         [ALL])
# Makes a rules database at build time: the tables from the one schema, store/schema.sql, then
# the rows of ROWS, by the sqlite3 shell. BEFORE is a command run first (one that writes ROWS).
# The database is built under another name and renamed, so that a failing script leaves no
# half-made database that a later build would take as up to date.
find_program(SQLITE3_EXE sqlite3 REQUIRED)

function(loomwick_rules_database target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ALL" "OUTPUT;ROWS" "BEFORE;DEPENDS")
  set(schema ${PROJECT_SOURCE_DIR}/store/schema.sql)
  set(temporary ${arg_OUTPUT}.new)
  set(before)
  if(arg_BEFORE)
    set(before COMMAND ${arg_BEFORE})
  endif()
  get_filename_component(folder ${arg_OUTPUT} DIRECTORY)
  get_filename_component(name ${arg_OUTPUT} NAME)
  add_custom_command(
    OUTPUT ${arg_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${arg_OUTPUT} ${temporary}
    ${before}
    COMMAND ${SQLITE3_EXE} -bail ${temporary} ".read '${schema}'" ".read '${arg_ROWS}'"
    COMMAND ${CMAKE_COMMAND} -E rename ${temporary} ${arg_OUTPUT}
    DEPENDS ${schema} ${arg_DEPENDS}
    COMMENT "Making the rules database ${name} from ${arg_ROWS}"
    VERBATIM)
  if(arg_ALL)
    add_custom_target(${target} ALL DEPENDS ${arg_OUTPUT})
  else()
    add_custom_target(${target} DEPENDS ${arg_OUTPUT})
  endif()
endfunction()
