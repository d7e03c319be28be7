# Run by CPack once it has made the .deb (CPACK_POST_BUILD_SCRIPTS; CPACK_PACKAGE_FILES names it).
#
# CPack's DEB generator gives every folder of the install tree an entry of the data archive, /opt
# among them. dpkg records each entry as the package's own, and on removal deletes a folder that is
# empty and listed by no other package. No Debian package lists /opt (base-files makes it in its
# postinst), so removing this package would delete the system's /opt. Without the entry dpkg finds
# /opt in place when it unpacks /opt/halvora-id, never records it, and leaves it as it was.
#
# CPACK_HALVORA_UNOWNED_FOLDERS: the archive's folder entries to take out ("./opt/").
foreach(_deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _deb MATCHES "\\.deb$")
    continue()
  endif()
  set(_work "${_deb}.rewrite")
  file(REMOVE_RECURSE "${_work}")
  file(MAKE_DIRECTORY "${_work}")
  execute_process(COMMAND ar x "${_deb}" WORKING_DIRECTORY "${_work}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ar t "${_deb}" OUTPUT_VARIABLE _members OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" _members "${_members}")
  set(_data "")
  foreach(_member IN LISTS _members)
    if(_member MATCHES "^data\\.tar(\\.(gz|xz|zst))?$")
      set(_data "${_member}")
      set(_compression "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  if(NOT _data)
    message(FATAL_ERROR "${_deb} has no data archive")
  endif()
  set(_tool_gz gzip)
  set(_tool_xz xz)
  set(_tool_zst zstd)
  if(_compression)
    execute_process(COMMAND ${_tool_${_compression}} -d "${_data}" WORKING_DIRECTORY "${_work}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
  # Rebuilt from its own listing, less those folders, in the same order, owners and modes (GNU tar's
  # --delete loses members of these archives).
  execute_process(COMMAND tar -tf data.tar WORKING_DIRECTORY "${_work}" OUTPUT_VARIABLE _entries
    COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" _entries "${_entries}")
  list(REMOVE_ITEM _entries ${CPACK_HALVORA_UNOWNED_FOLDERS} "")
  list(JOIN _entries "\n" _entries)
  file(WRITE "${_work}/entries" "${_entries}\n")
  file(MAKE_DIRECTORY "${_work}/root")
  execute_process(COMMAND tar -xpf ../data.tar WORKING_DIRECTORY "${_work}/root" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${_work}/data.tar")
  execute_process(COMMAND tar -cf ../data.tar --format=gnu --owner=root:0 --group=root:0 --no-recursion
    -T ../entries WORKING_DIRECTORY "${_work}/root" COMMAND_ERROR_IS_FATAL ANY)
  if(_compression)
    # -n: no name or time stamp in the gzip header, as dpkg-deb makes it.
    set(_flags_gz -9n)
    set(_flags_xz -6)
    set(_flags_zst -19)
    execute_process(COMMAND ${_tool_${_compression}} ${_flags_${_compression}} data.tar WORKING_DIRECTORY "${_work}"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
  # The members in their order: debian-binary, control, data.
  file(REMOVE "${_deb}")
  execute_process(COMMAND ar rcD "${_deb}" ${_members} WORKING_DIRECTORY "${_work}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${_work}")
endforeach()
