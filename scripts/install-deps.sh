#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing.
# Run as root on a fresh Debian 12 machine; does nothing when all are present.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done < "$here/packages.txt"
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Box2D 2.4.1, the 2D physics library, from Debian's source package: the build
# compiles it with the project's own patch (external/patches), so its source,
# not Debian's binary package, is what the checkout needs. apt fetches it from
# the archive the system already uses (its signed index vouches for it) into
# external/box2d-2.4.1, which git ignores; nothing happens when it is there.
box2d_version=2.4.1
box2d_dir="$(dirname "$here")/external/box2d-$box2d_version"
if [[ ! -f "$box2d_dir/include/box2d/box2d.h" ]]; then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  if ! apt-cache showsrc box2d 2>/dev/null | grep -q '^Version:'; then
    # A deb-src entry for the same archive, suite and keyring as the system's
    # Debian entry (deb822 in sources.list.d, or the one-line sources.list).
    read -r uri suite keyring < <(
      { cat /etc/apt/sources.list.d/*.sources 2>/dev/null; echo; } | awk '
        /^[[:space:]]*$/ { if (types ~ /(^| )deb( |$)/ && uri ~ /\/debian\/?$/ && !found) { print uri, suite, key; found = 1 }
                           types = uri = suite = key = ""; next }
        /^Types:/ { sub(/^Types:[[:space:]]*/, ""); types = $0 }
        /^URIs:/ { uri = $2 }
        /^Suites:/ { suite = $2 }
        /^Signed-By:/ { key = $2 }'
      if [[ -f /etc/apt/sources.list ]]; then
        awk '$1 == "deb" { key = "-"; i = 2
                           if ($i ~ /^\[/) {
                             for (; i <= NF; ++i) {
                               if ($i ~ /signed-by=/) { key = $i; sub(/.*signed-by=/, "", key); sub(/\].*/, "", key) }
                               if ($i ~ /\]$/) break
                             }
                             ++i
                           }
                           if ($i ~ /\/debian\/?$/) { print $i, $(i + 1), key; exit } }' /etc/apt/sources.list
      fi)
    if [[ -z "${uri:-}" ]]; then
      echo "install-deps: no Debian archive entry found in /etc/apt; Box2D's source cannot be fetched" >&2
      exit 1
    fi
    {
      echo "Types: deb-src"
      echo "URIs: $uri"
      echo "Suites: $suite"
      echo "Components: main"
      [[ -n "$keyring" && "$keyring" != "-" ]] && echo "Signed-By: $keyring"
    } | $sudo tee /etc/apt/sources.list.d/zarvo-debian-src.sources >/dev/null
    $sudo apt-get update -qq
  fi
  offered=$(apt-cache showsrc box2d | awk '/^Version:/ { print $2; exit }')
  if [[ "${offered%%-*}" != "$box2d_version" ]]; then
    echo "install-deps: Debian's archive offers box2d ${offered:-nothing}, but the build patches $box2d_version;" \
         "update external/patches and this script for it" >&2
    exit 1
  fi
  work=$(mktemp -d)
  # apt downloads as its own user where it may write.
  id _apt >/dev/null 2>&1 && chown _apt "$work"
  (cd "$work" && apt-get source -qq "box2d=$offered" >/dev/null)
  mkdir -p "$(dirname "$box2d_dir")"
  rm -rf "$box2d_dir"
  mv "$work/box2d-$box2d_version" "$box2d_dir"
  rm -rf "$work"
  echo "Box2D $offered source in $box2d_dir"
fi
