# Copies the program-folder files (data/) beside the executables and puts the
# archiver there under the name the program looks for.
file(GLOB_RECURSE QZ_DATA_FILES CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/data ${CMAKE_SOURCE_DIR}/data/*)
set(QZ_DATA_OUTPUTS)
foreach(f IN LISTS QZ_DATA_FILES)
  add_custom_command(
    OUTPUT ${QZ_PROGRAM_DIR}/${f}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/data/${f} ${QZ_PROGRAM_DIR}/${f}
    DEPENDS ${CMAKE_SOURCE_DIR}/data/${f}
    COMMENT "Program folder: ${f}")
  list(APPEND QZ_DATA_OUTPUTS ${QZ_PROGRAM_DIR}/${f})
endforeach()

find_program(QZ_7ZZ NAMES 7zz 7z PATHS /usr/bin /usr/lib/7zip)
set(QZ_ARCHIVER_OUTPUT)
if(QZ_7ZZ)
  add_custom_command(
    OUTPUT ${QZ_PROGRAM_DIR}/QZZ
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QZ_PROGRAM_DIR}
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${QZ_7ZZ} ${QZ_PROGRAM_DIR}/QZZ
    COMMENT "Program folder: QZZ -> ${QZ_7ZZ}")
  set(QZ_ARCHIVER_OUTPUT ${QZ_PROGRAM_DIR}/QZZ)
else()
  message(WARNING "7zz not found: archives will not work (run scripts/install-deps)")
endif()

add_custom_target(program_files ALL DEPENDS ${QZ_DATA_OUTPUTS} ${QZ_ARCHIVER_OUTPUT})
