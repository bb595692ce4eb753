# VERSIONINFO for every shipped Windows binary, from the project's one version setting
# (project() in the top CMakeLists.txt):
#   pellix_version_resource(TARGET FILE_NAME DESCRIPTION)
# e.g. pellix_version_resource(trelmolib trelmolib.dll "Pellix device table library")
# configures cmake/version.rc.in for the target and adds it to its sources. FILETYPE is
# VFT_DLL for a shared library, VFT_APP otherwise.
include_guard(GLOBAL)

set(PELLIX_VERSION_RC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version.rc.in)

function(pellix_version_resource target file_name description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set(PELLIX_RC_FILETYPE VFT_DLL)
  else()
    set(PELLIX_RC_FILETYPE VFT_APP)
  endif()
  set(PELLIX_RC_FILE_NAME "${file_name}")
  set(PELLIX_RC_DESCRIPTION "${description}")
  set(rc ${CMAKE_BINARY_DIR}/generated/version/${target}.rc)
  configure_file(${PELLIX_VERSION_RC_TEMPLATE} ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
