# Makes an empty home for each test named in NAMES (comma-separated) under
# HOMES, dropping whatever an earlier run left there. The runtime folder is
# private to its owner, as the XDG rules ask.
string(REPLACE "," ";" names "${NAMES}")
file(REMOVE_RECURSE "${HOMES}")
foreach(name IN LISTS names)
  file(MAKE_DIRECTORY "${HOMES}/${name}/.config" "${HOMES}/${name}/run")
  file(CHMOD "${HOMES}/${name}/run" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()
