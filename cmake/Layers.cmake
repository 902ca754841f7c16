# The layers of the program, each a folder src/<layer> building the static library zephyrola_<layer>,
# and the layers each may use (include headers of, link to). Nothing points up and nothing loops;
# the test "layering" (cmake/CheckLayers.cmake) fails on any include that breaks this table.
set(ZEPHYROLA_LAYERS base swf core themes cloud editor state frontend app)
set(ZEPHYROLA_USES_base "")
set(ZEPHYROLA_USES_swf "")
set(ZEPHYROLA_USES_core base)
set(ZEPHYROLA_USES_themes core base)
set(ZEPHYROLA_USES_cloud core base)
set(ZEPHYROLA_USES_editor themes core base)
set(ZEPHYROLA_USES_state themes core base)
set(ZEPHYROLA_USES_frontend state editor cloud themes core base)
set(ZEPHYROLA_USES_app frontend state editor cloud themes core swf base)

# Every layer library that exists, top first: what tests and benchmarks link.
macro(zephyrola_collect_libraries)
  set(ZEPHYROLA_LIBRARIES "")
  set(_layers ${ZEPHYROLA_LAYERS})
  list(REVERSE _layers)
  foreach(_layer ${_layers})
    if(TARGET zephyrola_${_layer})
      list(APPEND ZEPHYROLA_LIBRARIES zephyrola_${_layer})
    endif()
  endforeach()
endmacro()
