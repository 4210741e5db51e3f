# The INDI driver's checks of what its clients send.
qz_add_fuzz_target(indi_number
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzIndiNumber.cpp
  LIBS qzindirules)
