#!/bin/sh
# install_test.sh BUILD_DIR VERSION HAVE_QT: installs the build into a
# temporary DESTDIR under /usr and checks what lands there: every file, the
# menu entry and metainfo with their validators (where installed), the icon
# sizes, the man pages, the user unit with systemd-analyze (where available,
# from a second install whose paths are real) and the installed
# korvane-server's --version.
set -u
build=$1
version=$2
have_qt=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-install-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

root=$work/root
if ! DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  fail "cmake --install into DESTDIR"
  exit 1
fi
usr=$root/usr

files="bin/korvane-server
share/man/man1/korvane-server.1
share/doc/korvane/korvane.ini.example
share/doc/korvane/copyright
share/korvane/logrotate.conf
lib/systemd/user/korvane.service
lib/systemd/user/korvane-logrotate.service
lib/systemd/user/korvane-logrotate.timer"
if [ "$have_qt" = ON ]; then
  files="$files
bin/korvane
share/man/man1/korvane.1
share/applications/org.korvane.Korvane.desktop
share/metainfo/org.korvane.Korvane.metainfo.xml
share/icons/hicolor/scalable/apps/korvane.svg"
  for size in 16 22 24 32 48 64 128 256; do
    files="$files
share/icons/hicolor/${size}x${size}/apps/korvane.png"
  done
fi
for f in $files; do
  [ -s "$usr/$f" ] || fail "missing or empty: /usr/$f"
done
for f in bin/korvane-server bin/korvane; do
  [ -e "$usr/$f" ] && { [ -x "$usr/$f" ] || fail "/usr/$f is not executable"; }
done
# Nothing may land outside the prefix (a stray absolute path in a rule).
outside=$(find "$root" -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || fail "installed outside /usr: $outside"

# Each PNG is a PNG of the size its folder names (width and height in IHDR).
if [ "$have_qt" = ON ]; then
  for size in 16 22 24 32 48 64 128 256; do
    png=$usr/share/icons/hicolor/${size}x${size}/apps/korvane.png
    [ -f "$png" ] || continue
    magic=$(od -An -tx1 -N8 "$png" | tr -d ' \n')
    [ "$magic" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
    w=$(od -An -tu1 -j16 -N4 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4}')
    h=$(od -An -tu1 -j20 -N4 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4}')
    [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "$png is ${w}x${h}, not ${size}x${size}"
  done
  grep -q '<svg' "$usr/share/icons/hicolor/scalable/apps/korvane.svg" || fail "the SVG has no <svg>"
  grep -q "release version=\"$version\"" "$usr/share/metainfo/org.korvane.Korvane.metainfo.xml" ||
    fail "the metainfo does not name release $version"
  if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$usr/share/applications/org.korvane.Korvane.desktop" || fail "desktop-file-validate"
  else
    echo "skipped: desktop-file-validate is not installed"
  fi
  if command -v appstreamcli >/dev/null 2>&1; then
    appstreamcli validate --no-net "$usr/share/metainfo/org.korvane.Korvane.metainfo.xml" || fail "appstreamcli validate"
  else
    echo "skipped: appstreamcli is not installed"
  fi
fi

# The man pages name the version and every option the programs take.
for opt in --profile --bind --quiet --init-profile --version --help; do
  grep -q -- "$(echo "$opt" | sed 's/-/\\\\-/g')" "$usr/share/man/man1/korvane-server.1" ||
    fail "korvane-server(1) does not describe $opt"
done
grep -q "Korvane $version" "$usr/share/man/man1/korvane-server.1" || fail "korvane-server(1) lacks the version"
if command -v groff >/dev/null 2>&1; then
  for page in "$usr"/share/man/man1/*.1; do
    warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1)
    [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
  done
fi

# The unit runs the installed server by its absolute path.
unit=$usr/lib/systemd/user/korvane.service
grep -q '^ExecStart=/usr/bin/korvane-server' "$unit" || fail "ExecStart does not name /usr/bin/korvane-server"
grep -q '^WantedBy=default.target' "$unit" || fail "the unit is not wanted by default.target"
if command -v systemd-analyze >/dev/null 2>&1; then
  # verify wants the program at the path the unit names: a second install
  # whose prefix is a real directory.
  real=$work/real
  if DESTDIR= cmake --install "$build" --prefix "$real" >"$work/install2.log" 2>&1; then
    MANPATH=$real/share/man systemd-analyze verify "$real/lib/systemd/user/korvane.service" \
        "$real/lib/systemd/user/korvane-logrotate.service" "$real/lib/systemd/user/korvane-logrotate.timer" ||
      fail "systemd-analyze verify: $(MANPATH=$real/share/man systemd-analyze verify "$real/lib/systemd/user/korvane.service" \
        "$real/lib/systemd/user/korvane-logrotate.service" "$real/lib/systemd/user/korvane-logrotate.timer" 2>&1)"
  else
    cat "$work/install2.log"
    fail "cmake --install --prefix $real"
  fi
else
  echo "skipped: systemd-analyze is not available"
fi

# The rotation unit runs logrotate over the profile's folder with the installed
# configuration; a rotation moves both logs aside and signals the user service
# (stand-ins for systemctl and pkill record what they were asked).
rotate_unit=$usr/lib/systemd/user/korvane-logrotate.service
grep -q '^ExecStart=/usr/sbin/logrotate --state %S/korvane/logrotate.state /usr/share/korvane/logrotate.conf$' "$rotate_unit" ||
  fail "korvane-logrotate.service does not run logrotate with the installed configuration"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$usr/share/doc/korvane/copyright" ||
  fail "the copyright file is not in the machine-readable format"
logrotate=$(command -v logrotate || echo /usr/sbin/logrotate)
if [ -x "$logrotate" ]; then
  profile=$work/home/.config/korvane
  stand_ins=$work/stand-ins
  mkdir -p "$profile" "$stand_ins"
  printf 'AplEvent\n' >"$profile/Palisor.log"
  printf 'access\n' >"$profile/korvane-access.log"
  printf 'kept\n' >"$profile/korvane.ini"
  printf '#!/bin/sh\necho "systemctl $*" >>"%s/signals"\n' "$work" >"$stand_ins/systemctl"
  printf '#!/bin/sh\necho "pkill $*" >>"%s/signals"\n' "$work" >"$stand_ins/pkill"
  chmod +x "$stand_ins/systemctl" "$stand_ins/pkill"
  if (HOME=$work/home PATH=$stand_ins:$PATH "$logrotate" --force --state "$work/logrotate.state" \
        "$usr/share/korvane/logrotate.conf") >"$work/logrotate.log" 2>&1; then
    for f in Palisor.log.1 korvane-access.log.1; do
      [ -f "$profile/$f" ] || fail "logrotate did not move $f aside"
    done
    [ "$(cat "$profile/korvane.ini")" = kept ] || fail "logrotate touched the profile"
    [ "$(cat "$work/signals" 2>/dev/null)" = "systemctl --user kill --signal=HUP korvane.service" ] ||
      fail "the rotation did not signal the user service once: $(cat "$work/signals" 2>/dev/null)"
  else
    cat "$work/logrotate.log"
    fail "logrotate with the installed configuration"
  fi
else
  echo "skipped: logrotate is not installed"
fi

# The installed program runs and names the project's version.
out=$("$usr/bin/korvane-server" --version 2>&1)
[ "$out" = "korvane-server $version" ] || fail "korvane-server --version said '$out'"
if [ "$have_qt" = ON ]; then
  out=$("$usr/bin/korvane" --version 2>&1)
  [ "$out" = "korvane $version" ] || fail "korvane --version said '$out'"
fi

[ $failed = 0 ] && echo "install into DESTDIR: every file in place"
exit $failed
