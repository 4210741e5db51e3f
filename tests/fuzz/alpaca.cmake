# The driver server: the Alpaca request step (routing, parameters, answers)
# over a scripted host, without sockets.
qz_add_fuzz_target(alpaca_request
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzAlpacaRequest.cpp
  LIBS qzascom)
target_include_directories(fuzz_replay_alpaca_request PRIVATE ${CMAKE_SOURCE_DIR}/tests/ascom)
if(QZ_FUZZ)
  target_include_directories(fuzz_alpaca_request PRIVATE ${CMAKE_SOURCE_DIR}/tests/ascom)
endif()
