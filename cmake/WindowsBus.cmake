# Windows cross build: QZBUS.dll and qzbus_wine_cases.exe in bin/, nothing
# of the panel (scripts/build-windows; the native build drives it through
# tests/wine when MinGW-w64 and Wine are installed).
foreach(dir include/bus panel/platform bus tests/wine/windows)
  add_subdirectory(${dir})
endforeach()
