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

# The QML modules: a layer whose types or views QML uses makes its library the module named `uri`.
# Every qml/*.qml file is a type of the module under its file name, the pictures in qml/ are
# resources beside them, and qmlcachegen compiles the files ahead of time. The modules live under
# qrc:/qt-project.org/imports, an import path of every Qt 6 engine, so a view or a test imports one
# by name without setting the engine up. The static plugin zephyrola_<layer>plugin brings the
# module's type registration into a program that links it. Further arguments go to
# qt_add_qml_module (e.g. RESOURCES).
function(zephyrola_add_qml_module layer uri)
  file(GLOB qml_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/qml/*.qml)
  file(GLOB pictures CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/qml/*.svg)
  foreach(file ${qml_files} ${pictures})
    get_filename_component(name ${file} NAME)
    set_source_files_properties(${file} PROPERTIES QT_RESOURCE_ALIAS ${name})
  endforeach()
  qt_add_qml_module(zephyrola_${layer} URI ${uri} VERSION 1.0 RESOURCE_PREFIX /qt-project.org/imports
                    QML_FILES ${qml_files} RESOURCES ${pictures} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY ZEPHYROLA_QML_MODULES zephyrola_${layer})
endfunction()

# Every layer library that exists, top first, each QML module's plugin before its library: what
# tests and benchmarks link.
macro(zephyrola_collect_libraries)
  set(ZEPHYROLA_LIBRARIES "")
  set(_layers ${ZEPHYROLA_LAYERS})
  list(REVERSE _layers)
  foreach(_layer ${_layers})
    if(TARGET zephyrola_${_layer}plugin)
      list(APPEND ZEPHYROLA_LIBRARIES zephyrola_${_layer}plugin)
    endif()
    if(TARGET zephyrola_${_layer})
      list(APPEND ZEPHYROLA_LIBRARIES zephyrola_${_layer})
    endif()
  endforeach()
endmacro()
