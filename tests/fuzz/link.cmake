# The device link: the frame layer's reply reader.
qz_add_fuzz_target(link_reply
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzLinkReply.cpp
  LIBS qzlink)
