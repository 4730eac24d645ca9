# Who Lyrimo is, in one place: the name of its makers, its licence, and the address of
# whoever builds and hands out this copy. The window's caption, the last help topic,
# the package's fields, its changelog, `copyright` and the metainfo say the same.
#
# Lyrimo has no published homepage or project mailbox, so no file claims one. The
# contact address is the builder's own: LYRIMO_CONTACT_ADDRESS when given, else
# DEBEMAIL or EMAIL (as Debian's packaging tools take it), else the building account
# on this host, which is where mail to this copy's maker really goes.
set(LYRIMO_AUTHORS "the Lyrimo developers")
set(LYRIMO_LICENSE "GPL-3.0-or-later") # librubberband, which Lyrimo links, is GPL-2.0-or-later

if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  set(_address "$ENV{DEBEMAIL}")
elseif(DEFINED ENV{EMAIL} AND NOT "$ENV{EMAIL}" STREQUAL "")
  set(_address "$ENV{EMAIL}")
else()
  execute_process(COMMAND id -un OUTPUT_VARIABLE _user OUTPUT_STRIP_TRAILING_WHITESPACE)
  cmake_host_system_information(RESULT _host QUERY FQDN)
  set(_address "${_user}@${_host}")
endif()
# Earlier builds cached a made-up address (in the reserved domain "invalid") as the
# default; it never reached anyone.
if(LYRIMO_CONTACT_ADDRESS MATCHES "[.]invalid$")
  unset(LYRIMO_CONTACT_ADDRESS CACHE)
endif()
set(LYRIMO_CONTACT_ADDRESS "${_address}" CACHE STRING
    "The e-mail address of whoever builds and hands out this copy: the last help topic gives it, the package names it as its maintainer")
if(DEFINED ENV{DEBFULLNAME} AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
  set(_name "$ENV{DEBFULLNAME}")
else()
  set(_name "Lyrimo packager")
endif()
set(LYRIMO_CONTACT_NAME "${_name}" CACHE STRING "The name that goes with LYRIMO_CONTACT_ADDRESS in the package")
