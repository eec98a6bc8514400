# Lays out the macOS application bundle BUNDLE (a folder ending in .app):
#   Contents/Info.plist, Contents/MacOS/sorvane, Contents/Resources/icon.icns
# from the executable EXECUTABLE, the configured INFO_PLIST and the icon family ICON:
#   cmake -DBUNDLE=... -DEXECUTABLE=... -DINFO_PLIST=... -DICON=... -P lay_out_bundle.cmake
foreach(part BUNDLE EXECUTABLE INFO_PLIST ICON)
  if(NOT DEFINED ${part})
    message(FATAL_ERROR "lay_out_bundle.cmake: ${part} is not set")
  endif()
endforeach()
file(MAKE_DIRECTORY ${BUNDLE}/Contents/MacOS ${BUNDLE}/Contents/Resources)
file(COPY_FILE ${EXECUTABLE} ${BUNDLE}/Contents/MacOS/sorvane ONLY_IF_DIFFERENT)
file(COPY_FILE ${INFO_PLIST} ${BUNDLE}/Contents/Info.plist ONLY_IF_DIFFERENT)
# The file name is the Info.plist's CFBundleIconFile.
file(COPY_FILE ${ICON} ${BUNDLE}/Contents/Resources/icon.icns ONLY_IF_DIFFERENT)
