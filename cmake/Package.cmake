# The release package of a Windows build: pellix-<version>-<arch>.zip in <build>/package,
# holding one folder of that name with the driver, its companions, the tools (pellixwatch.exe,
# the fleet watch, among them), a sample DEV_001.INI, the fleet watch's Task Scheduler task
# (UTF-16, as schtasks reads it), the user guide with the panel's picture, LICENSE and
# CHANGES.md (the README, which links into the repository, stays there). The programs are stripped copies;
# the build's own files stay as they are. `make dist` builds it for win32 and x64 and
# copies both zips to dist/.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(PELLIX_PACKAGE_ARCH x64)
else()
  set(PELLIX_PACKAGE_ARCH win32)
endif()
set(PELLIX_PACKAGE_NAME pellix-${PELLIX_VERSION_TEXT}-${PELLIX_PACKAGE_ARCH})
set(PELLIX_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
set(PELLIX_PACKAGE_ZIP ${PELLIX_PACKAGE_DIR}/${PELLIX_PACKAGE_NAME}.zip)
file(MAKE_DIRECTORY ${PELLIX_PACKAGE_DIR})

set(package_targets pellix trelmo trelmolib rarazad32 tolm-sim peer-sim pellixctl pellixwatch)
set(package_documents ${PROJECT_SOURCE_DIR}/docs/user-guide.md ${PROJECT_SOURCE_DIR}/docs/panel.png
                      ${PROJECT_SOURCE_DIR}/LICENSE
                      ${PROJECT_SOURCE_DIR}/CHANGES.md ${PROJECT_SOURCE_DIR}/packaging/DEV_001.INI
                      ${PROJECT_SOURCE_DIR}/packaging/pellixwatch-task.xml)
set(stage ${PELLIX_PACKAGE_DIR}/${PELLIX_PACKAGE_NAME})

set(copy_programs)
foreach(target IN LISTS package_targets)
  list(APPEND copy_programs COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${stage}/)
  if(CMAKE_STRIP)
    list(APPEND copy_programs COMMAND ${CMAKE_STRIP} --strip-unneeded
         ${stage}/$<TARGET_FILE_NAME:${target}>)
  endif()
endforeach()

add_custom_command(
  OUTPUT ${PELLIX_PACKAGE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${PELLIX_PACKAGE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
  ${copy_programs}
  COMMAND ${CMAKE_COMMAND} -E copy ${package_documents} ${stage}/
  COMMAND ${CMAKE_COMMAND} -E tar cf ${PELLIX_PACKAGE_ZIP} --format=zip ${PELLIX_PACKAGE_NAME}
  WORKING_DIRECTORY ${PELLIX_PACKAGE_DIR}
  DEPENDS ${package_targets} ${package_documents}
  COMMENT "Packing ${PELLIX_PACKAGE_NAME}.zip"
  VERBATIM)
add_custom_target(pellix_package ALL DEPENDS ${PELLIX_PACKAGE_ZIP})

# Under Wine: the demo run from the unpacked zip alone.
if(PELLIX_RUN_UNDER_WINE)
  add_test(NAME package.demo-from-zip
           COMMAND ${PROJECT_SOURCE_DIR}/tests/package/demo-from-zip ${PELLIX_PACKAGE_ZIP}
                   ${CMAKE_BINARY_DIR}/package-test)
  # Its driver starts trelmo.exe and its Tolm simulator answers every driver's locate: one
  # at a time with the other tests that start drivers.
  set_tests_properties(package.demo-from-zip PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 180
                       RESOURCE_LOCK trelmo_table)
endif()
