# The desktop facilities' files by OS, listed once: this folder's CMakeLists.txt builds them into the
# platform library, and the Win32 tests' own cross-build under Wine compiles the Win32 ones.
set(PEMBLE_FACILITY_SOURCES_COMMON "${CMAKE_CURRENT_LIST_DIR}/facilities.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/user_activity.cpp")
set(PEMBLE_FACILITY_SOURCES_WIN32
  "${CMAKE_CURRENT_LIST_DIR}/win32/capture.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/win32/clipboard.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/win32/input.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/win32/input_watch.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/win32/text.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/win32/user_idle.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/win32/window_control.cpp")
set(PEMBLE_FACILITY_SOURCES_X11
  "${CMAKE_CURRENT_LIST_DIR}/x11/capture.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/x11/clipboard.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/x11/display.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/x11/input.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/x11/input_watch.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/x11/user_idle.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/x11/window_control.cpp")
set(PEMBLE_FACILITY_SOURCES_MAC
  "${CMAKE_CURRENT_LIST_DIR}/mac/capture.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/mac/clipboard.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/mac/input.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/mac/user_idle.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/mac/window_control.cpp")
