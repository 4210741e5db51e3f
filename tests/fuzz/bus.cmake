# The bus library: its firmware text reader, its answer reader and its
# slave-side receiver, the last two over a simulated line on a pty.
qz_add_fuzz_target(bus_firmware_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzBusFirmwareText.cpp
  LIBS qzbuscore)
qz_add_fuzz_target(bus_answer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzBusAnswer.cpp
  LIBS qzbuscore qzsimbus)
qz_add_fuzz_target(bus_slave_receiver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzBusSlaveReceiver.cpp
  LIBS qzbuscore qzsimbus)
