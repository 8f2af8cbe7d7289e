# Run by CPack after staging the files, before packing: drops the compiler's
# .comment section from the program, as Debian's own packages do (CPack's
# strip keeps it).
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/zkt-editor")
foreach(program ${programs})
  execute_process(COMMAND objcopy --remove-section=.comment ${program}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "objcopy could not drop .comment from ${program}")
  endif()
endforeach()
if(NOT programs)
  message(FATAL_ERROR "no bin/zkt-editor under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
