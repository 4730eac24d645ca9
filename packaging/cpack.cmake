# `make package` (cpack -G DEB in the build folder): a Debian package of what
# `cmake --install` installs, under /usr. The libraries it needs come from the
# programs' own links (dpkg-shlibdeps); Qt's platform plugins are a package of their
# own that no library link names, so it is named here. The maintainer is whoever builds
# the package (packaging/identity.cmake).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lyrimo)
set(CPACK_PACKAGE_VENDOR "${LYRIMO_AUTHORS}")
set(CPACK_PACKAGE_CONTACT "${LYRIMO_CONTACT_NAME} <${LYRIMO_CONTACT_ADDRESS}>")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "karaoke player for MP3+CDG songs")
set(CPACK_PACKAGE_DESCRIPTION
    "Lyrimo plays karaoke songs made of an MP3 and a CD+G file of the same name,
side by side or together in a zip archive, and shows the CD+G lyrics in step
with the music. It keeps a song library, ten song sets with cues and a volume
for every song, plays sets back to back from the keyboard and records
performances from the sound card's input.

lyrimo-cdg renders and inspects CD+G files with the player's decoder.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
