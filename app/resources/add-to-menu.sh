#!/bin/sh
# Adds Zantrel to the desktop's application menu: writes a menu entry that
# starts the program in this folder, wherever the folder was unpacked, into
# ${XDG_DATA_HOME:-~/.local/share}/applications. Run it again after moving
# the folder.
set -eu
here=$(cd "$(dirname "$0")" && pwd -P)
case $here in
  *'
'*) echo "add-to-menu.sh: the folder's path holds a line break, which a menu entry cannot" >&2
    exit 1 ;;
esac
apps=${XDG_DATA_HOME:-$HOME/.local/share}/applications

# A string value escapes its backslashes; an Exec= argument holding a
# reserved character goes in double quotes with " ` $ \ escaped, and % is
# doubled.
string() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }
exec_arg() {
  arg=$1
  case $arg in
    *[\ \	\"\'\\\>\<\~\|\&\;\$\*\?\#\(\)\`]*)
      arg="\"$(printf '%s' "$arg" | sed 's/[\\"`$]/\\&/g')\"" ;;
  esac
  string "$(printf '%s' "$arg" | sed 's/%/%%/g')"
}

mkdir -p "$apps"
entry="$apps/zantrel.desktop"
cat >"$entry.tmp" <<EOF
[Desktop Entry]
Type=Application
Name=Zantrel
GenericName=Price Alert
Comment=Watch a currency pair's price and sound an alert when it reaches your prices
TryExec=$(string "$here/zantrel")
Exec=$(exec_arg "$here/zantrel")
Icon=$(string "$here/zantrel.png")
Terminal=false
Categories=Office;Finance;
Keywords=price;alert;ticker;exchange;crypto;
StartupWMClass=zantrel
EOF
mv "$entry.tmp" "$entry"
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$apps" 2>/dev/null || true
fi
echo "added $entry"
