# The desktop's files, laid out below the installation's share/ under the names
# they take in the user's data folder: the desktop entry, KDE's service menu,
# GNOME's script and the icon. They name this build's binaries; the running
# program copies them into the user's data folder with its own installation's.

# An Exec line's program argument: in double quotes with " ` $ \ escaped, % doubled,
# then escaped as a desktop entry string.
function(lorvane_desktop_exec_argument output path)
  string(REPLACE "\\" "\\\\" quoted "${path}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\`" quoted "${quoted}")
  string(REPLACE "$" "\\$" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "\"${quoted}\"")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  set(${output} "${quoted}" PARENT_SCOPE)
endfunction()

set(bin "${LORVANE_INSTALLATION_DIR}/bin")
set(share "${LORVANE_INSTALLATION_DIR}/share")
set(desktop "${CMAKE_CURRENT_LIST_DIR}")
lorvane_desktop_exec_argument(LORVANE_EXEC "${bin}/lorvane")
lorvane_desktop_exec_argument(LORVANE_SHARE_EXEC "${bin}/lorvane-share")
string(REPLACE "\\" "\\\\" LORVANE_TRY_EXEC "${bin}/lorvane")
string(REPLACE "'" "'\"'\"'" LORVANE_SHARE_SHELL "${bin}/lorvane-share")
set(LORVANE_SHARE_SHELL "'${LORVANE_SHARE_SHELL}'")
set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(runnable ${readable} OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
configure_file("${desktop}/com.quarnesh.lorvane.desktop.in" "${share}/applications/com.quarnesh.lorvane.desktop"
               @ONLY FILE_PERMISSIONS ${readable})
configure_file("${desktop}/com.quarnesh.lorvane.share.desktop.in"
               "${share}/kio/servicemenus/com.quarnesh.lorvane.share.desktop" @ONLY FILE_PERMISSIONS ${runnable})
configure_file("${desktop}/share-script.in" "${share}/nautilus/scripts/Лорвейн" @ONLY FILE_PERMISSIONS ${runnable})
configure_file("${desktop}/com.quarnesh.lorvane.svg" "${share}/icons/hicolor/scalable/apps/com.quarnesh.lorvane.svg"
               COPYONLY FILE_PERMISSIONS ${readable})
