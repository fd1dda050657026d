# cmake -DTOOL=<embed_assets> -DICON=<32x32 png> -DWORK=<empty folder> -P embed_assets.cmake: the
# embedding writes its table where it is told, and a table it cannot create is reported by the
# table's own name, with nothing left beside it.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/dist/assets ${WORK}/out ${WORK}/out/is-a-folder.cpp)
file(WRITE ${WORK}/dist/index.html "<!doctype html><script type=\"module\" src=\"./assets/index.js\"></script>")
file(WRITE ${WORK}/dist/assets/index.js "console.log(1);")
file(WRITE ${WORK}/bridge.js "window.bridge = {};")

function(embed output)
  execute_process(COMMAND ${TOOL} ${WORK}/dist ${WORK}/bridge.js ${ICON} 32 ${output}
    RESULT_VARIABLE rc ERROR_VARIABLE said OUTPUT_QUIET)
  set(rc ${rc} PARENT_SCOPE)
  set(said "${said}" PARENT_SCOPE)
endfunction()

# Tables that cannot be created: | separates the output from the reason the system gives.
foreach(case "${WORK}/missing/ui_assets.cpp|No such file or directory" "${WORK}/out/is-a-folder.cpp|Is a directory")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 output)
  list(GET case 1 reason)
  embed(${output})
  if(rc EQUAL 0)
    message(FATAL_ERROR "embed_assets reported success for ${output}")
  endif()
  # Named by the table, not by the file beside it.
  string(FIND "${said}" "embed_assets: cannot create ${output}: ${reason}" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "embed_assets did not name ${output} (${reason}):\n${said}")
  endif()
  if(EXISTS ${output}.tmp)
    message(FATAL_ERROR "embed_assets left ${output}.tmp behind")
  endif()
endforeach()

# A table it can create: written whole, nothing beside it.
embed(${WORK}/out/ui_assets.cpp)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "embed_assets failed on a writable folder:\n${said}")
endif()
file(READ ${WORK}/out/ui_assets.cpp table)
if(NOT table MATCHES "\"/index.html\"" OR NOT table MATCHES "\"/assets/index.js\"" OR NOT table MATCHES "default_icon_size\\(\\) { return 32; }")
  message(FATAL_ERROR "the table lacks the page's files or the icon:\n${table}")
endif()
file(GLOB left ${WORK}/out/*.tmp)
if(left)
  message(FATAL_ERROR "embed_assets left ${left} behind")
endif()
