# The font cache's helpers (fonts/CMakeLists.txt includes this file).
#
# Run as `cmake -DFROM=dir -DTO=dir -DNAMES=a;b;... -P cache.cmake`, it moves
# a freshly generated font directory into the cache. TO may exist already:
# empty (the build tool makes the directories of its outputs before running
# the command) or complete (another build generated the same key meanwhile,
# in which case its identical files stay).

# Sets RESULT to whether DIR holds every file in NAMES.
function(rubric_fonts_complete dir names result)
  set(_complete ON)
  foreach(_name ${names})
    if(NOT EXISTS ${dir}/${_name})
      set(_complete OFF)
    endif()
  endforeach()
  set(${result} ${_complete} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  file(LOCK ${TO}.lock GUARD FILE)
  rubric_fonts_complete(${TO} "${NAMES}" _complete)
  if(_complete)
    file(REMOVE_RECURSE ${FROM})
    # The build compares its outputs' times with the sources': make them current.
    foreach(_name ${NAMES})
      file(TOUCH_NOCREATE ${TO}/${_name})
    endforeach()
  else()
    file(REMOVE_RECURSE ${TO})
    file(RENAME ${FROM} ${TO})
  endif()
endif()
