# Read by cpack before it makes a package. Without dpkg-shlibdeps (Debian's
# dpkg-dev) cpack only warns and makes a .deb without Depends, which installs
# where the program's libraries are missing: stop instead.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(VORNA_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(VORNA_FILE file)
  if(NOT VORNA_DPKG_SHLIBDEPS OR NOT VORNA_FILE)
    message(FATAL_ERROR "making the .deb needs 'file' and dpkg-dev's 'dpkg-shlibdeps' (for its Depends): "
                        "sudo apt-get install file dpkg-dev, or bash tools/package, which installs them")
  endif()
endif()
