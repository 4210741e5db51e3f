# The configuration document: the loader (and save round trip), and the
# whole-set transfers over a loopback unit.
qz_add_fuzz_target(config_load
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzConfigLoad.cpp
  LIBS qzconfig
  CORPUS ${CMAKE_SOURCE_DIR}/data/config)
qz_add_fuzz_target(config_transfer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzConfigTransfer.cpp
  LIBS qzconfig)
qz_add_fuzz_target(config_whole_set
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzWholeSet.cpp
  LIBS qzconfig
  CORPUS ${CMAKE_SOURCE_DIR}/data/config)
