#!/usr/bin/env bash
# One identity everywhere Lyrimo says who it is: the makers' name and the licence in the
# window's caption, `copyright`, the metainfo and the package's fields; the builder's
# address in the last help topic (help_topics_test), the package's maintainer and its
# changelog; the GPL's text in LICENSE. No file claims a made-up address.
# Usage: identity_test.sh SOURCE_DIR BUILD_DIR LYRIMO CONTACT_ADDRESS
set -euo pipefail
src=$1 build=$2 lyrimo=$3 address=$4
fail() { echo "FAIL: $*"; exit 1; }

cmp -s "$src/LICENSE" /usr/share/common-licenses/GPL-3 || fail "LICENSE is not the GPL version 3"
grep -qF 'Lyrimo V1.0: © 2026 the Lyrimo developers, free software under the GNU GPL 3 or later' "$lyrimo" ||
    fail "the caption's rights notice"
grep -qx '  <project_license>GPL-3.0-or-later</project_license>' "$src/packaging/org.lyrimo.Lyrimo.metainfo.xml" ||
    fail "the metainfo's licence"
grep -qx '  <developer_name>the Lyrimo developers</developer_name>' "$src/packaging/org.lyrimo.Lyrimo.metainfo.xml" ||
    fail "the metainfo's developer"
# DEP-5: the one stanza for every file names the makers and the licence, whose text follows.
awk '/^Files: \*$/ { f = 1 } f && /^Copyright: 2026 the Lyrimo developers$/ { c = 1 } f && /^License: GPL-3\+$/ { l = 1 }
     /^License: GPL-3\+$/ { n++ } END { exit !(c && l && n == 2) }' "$src/packaging/copyright" ||
    fail "copyright does not give the makers and GPL-3+"
grep -qF 'set(CPACK_PACKAGE_VENDOR "the Lyrimo developers")' "$build/CPackConfig.cmake" || fail "the package's vendor"
grep -qF "set(CPACK_PACKAGE_CONTACT \"$(sed -n 's/^LYRIMO_CONTACT_NAME:STRING=//p' "$build/CMakeCache.txt") <$address>\")" \
    "$build/CPackConfig.cmake" || fail "the package's maintainer is not the help topic's address $address"
grep -qF "<$address>  " "$build/packaging/changelog" || fail "the changelog is not signed with $address"
made_up=$(grep -rlE '@lyrimo\.org|\.invalid\b|@example\.(org|com)|lyrimo\.org' "$src/packaging" "$src/README.md" \
              "$src/app" "$src/ui" "$build/CPackConfig.cmake" "$build/packaging/changelog" || true)
[ -z "$made_up" ] || fail "a made-up address in: $made_up"
case $address in *.invalid | *@example.* | *lyrimo.org) fail "the contact address $address is made up" ;; esac
echo "identity: ok"
