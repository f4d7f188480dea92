# The DVD navigation layer, the DVD title byte stream and the DVD title input.
set(VAZEZAV_DVD_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DiscPath.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DVDTime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Dvdcss.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NavigationEvents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TitleTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DVDContext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TitleByteStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FormatContextInputDVD.cpp
)
