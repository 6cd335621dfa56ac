# cmake -DFROM=dir -DTO=dir -DNAMES=a;b;... -P rename.cmake: moves a freshly
# generated font directory into the cache. TO may exist already: empty (the
# build tool makes the directories of its outputs before running the
# command) or complete (another build generated the same key meanwhile, in
# which case its identical files stay).
file(LOCK ${TO}.lock GUARD FILE)
set(_complete ON)
foreach(_name ${NAMES})
  if(NOT EXISTS ${TO}/${_name})
    set(_complete OFF)
  endif()
endforeach()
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
