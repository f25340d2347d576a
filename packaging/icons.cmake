# The icons are drawn by the program itself: the menu screen as a VGA shows
# it, cut around the logo's V and scaled to each size. The package takes the
# hicolor theme's sizes, the browser page those its manifest names.
#
#   vorna_add_icons(TARGET DIR SIZE...)   DIR/SIZExSIZE/apps/vorna-apply.png
find_package(PNG REQUIRED)
if(NOT TARGET vorna_icon_maker)
  add_executable(vorna_icon_maker ${CMAKE_CURRENT_LIST_DIR}/icon_maker.cpp)
  target_link_libraries(vorna_icon_maker PRIVATE vorna_icon PNG::PNG)
endif()

function(vorna_add_icons target dir)
  set(files)
  foreach(size IN LISTS ARGN)
    list(APPEND files ${dir}/${size}x${size}/apps/vorna-apply.png)
  endforeach()
  add_custom_command(
    OUTPUT ${files}
    COMMAND vorna_icon_maker ${dir} ${ARGN}
    DEPENDS vorna_icon_maker
    COMMENT "Drawing the icons from the menu screen"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${files})
endfunction()
