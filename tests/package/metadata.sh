#!/usr/bin/env bash
# Checks the files that describe the program to launchers, software centres and man: each is
# valid as its readers take it, they name one another, and they all give the program's version.
set -euo pipefail
source_dir=${1:?usage: metadata.sh <source folder>}
cd "$source_dir"
status=0
fail() {
  echo "metadata: $*" >&2
  status=1
}

id=org.tallyspot.tallyspot
entry=data/$id.desktop
metainfo=data/$id.metainfo.xml
manual=doc/tallyspot.1

# Hints (such as a second main category) are advice; errors and warnings are faults.
report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate failed: $report"
grep -E ': (error|warning):' <<<"$report" && fail "the desktop entry has errors or warnings"

# Pedantic: every remark, down to style, counts.
report=$(appstreamcli validate --pedantic --no-net "$metainfo" 2>&1) ||
  fail "appstreamcli validate failed: $report"
grep -E '^[EWIP]: ' <<<"$report" && fail "the AppStream description draws remarks"

# Software centres match the description to the desktop entry by its file name.
grep -q "<id>$id</id>" "$metainfo" || fail "the AppStream id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "the AppStream description does not launch $id.desktop"

# One version everywhere: the build's, the package's, the newest release described, the manual's.
version=$(sed -n 's/^project(Tallyspot VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
package=$(dpkg-parsechangelog -l debian/changelog -S Version)
release=$(grep -o '<release version="[^"]*"' "$metainfo" | head -1 | cut -d'"' -f2)
[ -n "$version" ] || fail "no version in CMakeLists.txt"
[ "${package%%-*}" = "$version" ] || fail "debian/changelog gives $package, the build $version"
[ "$release" = "$version" ] || fail "the newest AppStream release is $release, the build $version"
grep -q "^\.TH TALLYSPOT 1 .*\"Tallyspot $version\"" "$manual" ||
  fail "the manual page does not name version $version"
# The release date is the package's.
package_date=$(date -u -d "$(dpkg-parsechangelog -l debian/changelog -S Date)" +%F)
grep -q "<release version=\"$release\" date=\"$package_date\"" "$metainfo" ||
  fail "the newest AppStream release is not dated $package_date as debian/changelog is"

# The manual page renders without a single warning.
report=$(groff -ww -man -Tutf8 -z "$manual" 2>&1)
[ -z "$report" ] || fail "groff warns on the manual page: $report"

# The screenshot that the description's comment offers to publishers ships with the source.
screenshot=$(grep -o 'data/screenshots/[A-Za-z0-9_.-]*\.png' "$metainfo" | head -1)
signature=$( { [ -n "$screenshot" ] && head -c 8 "$screenshot" || true; } | od -An -tx1 | tr -d ' \n')
[ "$signature" = 89504e470d0a1a0a ] ||
  fail "the screenshot ${screenshot:-named in the description} is not a PNG in the source"

[ "$status" -eq 0 ] && echo "metadata: passed"
exit "$status"
