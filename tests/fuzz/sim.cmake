# The simulated unit: its frame receiver.
qz_add_fuzz_target(sim_frames
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzSimFrames.cpp
  LIBS qzsimlib)
